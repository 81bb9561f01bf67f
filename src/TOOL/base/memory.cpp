#include "TOOL/base/memory.h"

#include <cstdint>
#include <cstring>

#include "TOOL/base/win32.h"

namespace {

// As wide as the heap's own alignment, so that the block behind it suits any type.
struct alignas(MEMORY_ALLOCATION_ALIGNMENT) BlockPrefix {
    size_t size;
};

}  // namespace

void* memAlloc(size_t size) {
    if (size == 0 || size > INT32_MAX) return nullptr;
    auto* prefix = static_cast<BlockPrefix*>(HeapAlloc(GetProcessHeap(), 0, sizeof(BlockPrefix) + size));
    if (prefix == nullptr) return nullptr;
    prefix->size = size;
    return prefix + 1;
}

void memFreeZero(void* block) {
    if (block == nullptr) return;
    BlockPrefix* prefix = static_cast<BlockPrefix*>(block) - 1;
    memWipe(block, prefix->size);
    HeapFree(GetProcessHeap(), 0, prefix);
}

void* memZlibAlloc(void* /*opaque*/, unsigned items, unsigned size) {
    const uint64_t total = uint64_t{items} * size;
    void* block = total <= INT32_MAX ? memAlloc(static_cast<size_t>(total)) : nullptr;
    if (block != nullptr) std::memset(block, 0, static_cast<size_t>(total));
    return block;
}

void memZlibFree(void* /*opaque*/, void* block) {
    memFreeZero(block);
}

void memWipe(void* memory, size_t size) {
    if (size == 0) return;
    std::memset(memory, 0, size);
    // The compiler must assume that the zeros are read.
    asm volatile("" : : "r"(memory) : "memory");
}
