#include "TOOL/base/block_pool.h"

#include <cstdlib>

namespace {

// A header holds the payload's size, negated when the block is free.
struct Block {
    size_t start = 0;
    size_t end = 0;
    bool free = false;
};

size_t usableSize(ByteView pool) {
    return std::min<size_t>(pool.size(), INT32_MAX) / kPoolUnit * kPoolUnit;
}

// False at the pool's end, and for a block that reaches past it.
bool readBlock(ByteView pool, size_t start, Block& block) {
    if (start + kPoolHeaderSize >= usableSize(pool)) return false;
    int32_t header = 0;
    std::memcpy(&header, &pool[start], sizeof header);
    block = {start, start + kPoolHeaderSize + static_cast<size_t>(std::abs(int64_t{header})), header < 0};
    return block.end <= usableSize(pool);
}

void writeBlock(MutableBytes pool, const Block& block) {
    const auto payloadSize = static_cast<int32_t>(block.end - block.start - kPoolHeaderSize);
    const int32_t header = block.free ? -payloadSize : payloadSize;
    std::memcpy(&pool[block.start], &header, sizeof header);
}

}  // namespace

void poolInit(MutableBytes pool) {
    if (usableSize(pool) > 0) writeBlock(pool, {0, usableSize(pool), true});
}

bool poolIsEmpty(ByteView pool) {
    Block first;
    return readBlock(pool, 0, first) && first.free && first.end == usableSize(pool);
}

uint8_t* poolAlloc(MutableBytes pool, size_t size) {
    if (size == 0 || size > pool.size()) return nullptr;
    for (Block block; readBlock(pool, block.end, block);) {
        const size_t end = block.start + poolBlockSize(size);
        if (!block.free || end > block.end) continue;
        writeBlock(pool, {block.start, end, false});
        if (end + kPoolHeaderSize < block.end) writeBlock(pool, {end, block.end, true});
        return &pool[block.start + kPoolHeaderSize];
    }
    return nullptr;
}

bool poolFree(MutableBytes pool, const void* payload) {
    if (payload == nullptr) return true;
    Block previous;
    for (Block block; readBlock(pool, block.end, block); previous = block) {
        if (pool.data() + block.start + kPoolHeaderSize != payload) continue;
        if (block.free) return false;
        Block next;
        const bool nextIsFree = readBlock(pool, block.end, next) && next.free;
        writeBlock(pool, {previous.free ? previous.start : block.start, nextIsFree ? next.end : block.end, true});
        return true;
    }
    return false;
}
