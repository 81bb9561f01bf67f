// The heap. A block remembers its length and is wiped when it is freed; running out of memory is an ordinary failure.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "TOOL/base/owner.h"

// Null for a size of 0 or above 2 GB, and when the heap is exhausted. The block is not zeroed.
[[nodiscard]] void* memAlloc(size_t size);

// Wipes and frees a block of memAlloc. Null is ignored.
void memFreeZero(void* block);

// Zeroes memory in a way that the compiler cannot drop.
void memWipe(void* memory, size_t size);

// zlib's allocation hooks, for the zalloc and zfree of a stream: its blocks come from this heap, zeroed, and are wiped
// when it lets them go. Null when items x size does not fit.
void* memZlibAlloc(void* opaque, unsigned items, unsigned size);
void memZlibFree(void* opaque, void* block);

template <typename T>
void memDelete(T* object) {
    if (object == nullptr) return;
    object->~T();
    memFreeZero(object);
}

// A record on the heap, with one owner.
template <typename T>
using Owned = Unique<T*, memDelete<T>>;

// Empty when memory is short.
template <typename T, typename... Arguments>
Owned<T> makeOwned(Arguments&&... arguments) {
    void* block = memAlloc(sizeof(T));
    return Owned<T>(block ? new (block) T{std::forward<Arguments>(arguments)...} : nullptr);
}
