#include "windows/locked_pool.h"

#include "TOOL/base/block_pool.h"
#include "TOOL/base/list.h"
#include "TOOL/base/memory.h"
#include "windows/cached_fact.h"

namespace {

// Lies at the start of its own pages, and the pool fills the rest of them.
struct alignas(kPoolUnit) Region : ListNode {
    size_t size = 0;

    MutableBytes pool() { return MutableBytes(reinterpret_cast<uint8_t*>(this), size).subspan(sizeof(Region)); }
};

constinit ListNode regions;

constexpr size_t roundUp(size_t size, size_t unit) {
    return (size + unit - 1) / unit * unit;
}

size_t pageSize() {
    static constinit CachedFact<uint32_t> fact;
    return fact.get([] {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        return system.dwPageSize;
    });
}

Region* addRegion(size_t payloadSize) {
    const size_t size = roundUp(sizeof(Region) + poolBlockSize(payloadSize), pageSize());
    void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (pages == nullptr) return nullptr;
    if (!VirtualLock(pages, size)) {
        VirtualFree(pages, 0, MEM_RELEASE);
        return nullptr;
    }
    auto* region = new (pages) Region;
    region->size = size;
    poolInit(region->pool());
    listInsertAfter(regions, *region);
    return region;
}

void releaseRegion(Region& region) {
    const size_t size = region.size;
    listRemove(region);
    memWipe(&region, size);
    VirtualUnlock(&region, size);
    VirtualFree(&region, 0, MEM_RELEASE);
}

}  // namespace

void* protAlloc(size_t size) {
    size = roundUp(size, kPoolUnit);
    for (Region& region : ListOf<Region>(regions)) {
        if (void* block = poolAlloc(region.pool(), size)) return block;
    }
    Region* region = addRegion(size);
    return region ? poolAlloc(region->pool(), size) : nullptr;
}

bool protFree(const void* block) {
    for (Region& region : ListOf<Region>(regions)) {
        if (!poolFree(region.pool(), block)) continue;
        if (poolIsEmpty(region.pool())) releaseRegion(region);
        return true;
    }
    return false;
}
