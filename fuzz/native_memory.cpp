// The heap of the fuzz targets: the C library's, which AddressSanitizer watches, with the same limits as the DLL's.
// Nothing here holds a secret, so a block is not wiped when it is freed.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "TOOL/base/memory.h"

void* memAlloc(size_t size) {
    if (size == 0 || size > INT32_MAX) return nullptr;
    return std::malloc(size);  // NOLINT(cppcoreguidelines-no-malloc)
}

void memFreeZero(void* block) {
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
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
    if (size != 0) std::memset(memory, 0, size);
}
