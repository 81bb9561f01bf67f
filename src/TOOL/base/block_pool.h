// A first-fit allocator inside memory that the caller owns. Each block is a 4-byte header and a payload, together a
// multiple of 16 bytes; a payload therefore lies 4 bytes past a multiple of 16 from the pool's start.
#pragma once

#include "TOOL/base/bytes.h"

inline constexpr size_t kPoolHeaderSize = 4;
inline constexpr size_t kPoolUnit = 16;

// What a payload of this size takes from a pool.
constexpr size_t poolBlockSize(size_t payloadSize) {
    return (payloadSize + kPoolHeaderSize + kPoolUnit - 1) / kPoolUnit * kPoolUnit;
}

void poolInit(MutableBytes pool);
bool poolIsEmpty(ByteView pool);

// Null for a size of 0 and when no free block is large enough.
[[nodiscard]] uint8_t* poolAlloc(MutableBytes pool, size_t size);

// False when the address is not the payload of a used block of this pool. Null counts as freed. Nothing is wiped.
bool poolFree(MutableBytes pool, const void* payload);
