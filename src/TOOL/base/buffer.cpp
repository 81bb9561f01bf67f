#include "TOOL/base/buffer.h"

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    block_ = std::move(other.block_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

VxResult Buffer::resize(size_t size) {
    return replaceTail(std::min(size, size_), {}, size);
}

VxResult Buffer::assign(ByteView bytes) {
    return replaceTail(0, bytes, bytes.size());
}

VxResult Buffer::append(ByteView bytes) {
    return replaceTail(size_, bytes, size_ + bytes.size());
}

void Buffer::truncate(size_t size) {
    if (size >= size_) return;
    memWipe(data() + size, size_ - size);
    size_ = size;
}

// Makes the content its first `kept` bytes, then `tail`, then zeros up to `size`. The tail may lie inside this buffer,
// so an outgrown block lives until the copy is done.
VxResult Buffer::replaceTail(size_t kept, ByteView tail, size_t size) {
    Buffer outgrown;
    if (size > capacity_) {
        const size_t capacity = std::max(size, kept * 2);
        auto* block = static_cast<uint8_t*>(memAlloc(capacity));
        if (block == nullptr) return VXR_NO_MEMORY;
        std::copy_n(data(), kept, block);
        outgrown = std::move(*this);
        block_.reset(block);
        capacity_ = capacity;
    }
    if (!tail.empty()) std::memmove(data() + kept, tail.data(), tail.size());
    std::fill(data() + kept + tail.size(), data() + size, 0);
    truncate(size);
    size_ = size;
    return VXR_OK;
}
