// Owners of bytes: Buffer on the heap, Secret in place. Both are wiped when they shrink or die, and both convert to
// ByteView and MutableBytes.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/memory.h"
#include "TOOL/base/result.h"

// A growable block. An operation that fails gives VXR_NO_MEMORY and leaves the content as it was.
class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept { *this = std::move(other); }
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer() = default;

    // Keeps the content that still fits; new bytes are zero.
    [[nodiscard]] VxResult resize(size_t size);
    [[nodiscard]] VxResult assign(ByteView bytes);
    [[nodiscard]] VxResult append(ByteView bytes);
    void truncate(size_t size);
    void clear() { *this = Buffer(); }

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    uint8_t* data() { return block_.get(); }
    const uint8_t* data() const { return block_.get(); }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size_; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size_; }
    MutableBytes bytes() { return {data(), size_}; }
    ByteView view() const { return {data(), size_}; }
    uint8_t& operator[](size_t index) { return bytes()[index]; }
    uint8_t operator[](size_t index) const { return view()[index]; }

private:
    VxResult replaceTail(size_t kept, ByteView tail, size_t size);

    Unique<uint8_t*, memFreeZero> block_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Up to N bytes of a PIN or key. It starts empty; Secret<N>::zeros() has all N. An operation that does not fit answers
// false and leaves the content as it was.
template <size_t N>
class Secret {
public:
    Secret() = default;
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    ~Secret() { memWipe(bytes_.data(), N); }

    static Secret zeros() {
        Secret secret;
        secret.size_ = N;
        return secret;
    }

    // Keeps the content that still fits; new bytes are zero.
    [[nodiscard]] bool resize(size_t size) {
        if (size > N) return false;
        truncate(size);
        size_ = size;
        return true;
    }

    [[nodiscard]] bool assign(ByteView bytes) { return copyBytes(bytes_, bytes) && resize(bytes.size()); }

    [[nodiscard]] bool append(ByteView bytes) {
        return copyBytes(MutableBytes(bytes_).subspan(size_), bytes) && resize(size_ + bytes.size());
    }

    void truncate(size_t size) {
        if (size >= size_) return;
        memWipe(data() + size, size_ - size);
        size_ = size;
    }

    void clear() { truncate(0); }

    static constexpr size_t capacity() { return N; }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size_; }
    const uint8_t* begin() const { return data(); }
    const uint8_t* end() const { return data() + size_; }
    MutableBytes bytes() { return {data(), size_}; }
    ByteView view() const { return {data(), size_}; }
    uint8_t& operator[](size_t index) { return bytes()[index]; }
    uint8_t operator[](size_t index) const { return view()[index]; }

private:
    ByteArray<N> bytes_{};
    size_t size_ = 0;
};
