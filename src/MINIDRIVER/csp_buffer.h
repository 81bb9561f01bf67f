// Memory from the caller's allocation callback: the only kind that is ever handed to the caller.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"
#include "windows/minidriver.h"

// Null for a size of 0.
void* cmCspAlloc(const CARD_DATA& card, size_t size);
void cmCspFree(const CARD_DATA& card, void* block);

// Wiped and given back at its end, unless it was handed over.
class CspBuffer : Pinned {
public:
    explicit CspBuffer(const CARD_DATA& card) : card_(card) {}
    ~CspBuffer() { adopt({}); }

    // VXR_NO_MEMORY when the callback gives nothing. A size of 0 leaves the buffer empty.
    [[nodiscard]] VxResult allocate(size_t size);
    [[nodiscard]] VxResult assign(ByteView bytes);

    // Takes over a block that one of the caller's callbacks has made.
    void adopt(MutableBytes block);

    MutableBytes bytes() const { return block_; }

    template <typename Byte>
    void handOver(Byte*& data, DWORD& size) {
        size = static_cast<DWORD>(block_.size());
        data = reinterpret_cast<Byte*>(std::exchange(block_, {}).data());
    }

private:
    const CARD_DATA& card_;
    MutableBytes block_;
};
