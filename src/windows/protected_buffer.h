// PINs and keys that outlive a call. They lie in page-locked memory, encrypted by Windows while nobody uses them:
//
//     VX_TRY(protBufFromData(pin, token.keptPin));
//     ...
//     OpenBuffer pin;
//     VX_TRY(pin.open(token.keptPin));
//     return verify(pin.bytes());
#pragma once

#include "TOOL/base/buffer.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/owner.h"
#include "TOOL/base/result.h"

void protMemInit();
void protMemFinal();

struct ProtectedRecord;

// Wipes and releases; ProtectedBuffer's reset() and its end call it.
VxResult protBufFree(ProtectedRecord* record);

// Empty until it is created. Using an empty one gives VXR_BAD_ARGUMENT.
using ProtectedBuffer = Unique<ProtectedRecord*, protBufFree>;

// At least one byte; all zero at first. On failure `out` stays as it was.
[[nodiscard]] VxResult protBufCreate(size_t size, ProtectedBuffer& out);
[[nodiscard]] VxResult protBufFromData(ByteView data, ProtectedBuffer& out);

// 0 for an empty buffer.
size_t protBufSize(const ProtectedBuffer& buffer);

// Decrypts in place, and encrypts again. A second open or close gives VXR_BAD_STATE. Prefer OpenBuffer.
[[nodiscard]] VxResult protBufOpen(const ProtectedBuffer& buffer, MutableBytes& plaintext);
VxResult protBufClose(const ProtectedBuffer& buffer);

// Copies the plaintext out. `size` receives its size, also with VXR_BUFFER_TOO_SMALL.
[[nodiscard]] VxResult protBufRead(const ProtectedBuffer& buffer, MutableBytes out, size_t& size);

template <size_t N>
[[nodiscard]] VxResult protBufRead(const ProtectedBuffer& buffer, Secret<N>& out) {
    auto plaintext = Secret<N>::zeros();
    size_t size = 0;
    VX_TRY(protBufRead(buffer, plaintext.bytes(), size));
    plaintext.truncate(size);
    out = plaintext;
    return VXR_OK;
}

// Keeps a buffer open until the end of the scope. The buffer must not be replaced meanwhile.
class OpenBuffer : Pinned {
public:
    OpenBuffer() = default;
    ~OpenBuffer() { close(); }

    [[nodiscard]] VxResult open(const ProtectedBuffer& buffer);

    // For a caller who has changed the bytes and must know that they were kept.
    VxResult close();

    MutableBytes bytes() const { return plaintext_; }

private:
    const ProtectedBuffer* buffer_ = nullptr;
    MutableBytes plaintext_;
};
