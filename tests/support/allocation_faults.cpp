#include "support/allocation_faults.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "support/files.h"
#include "support/pe_image.h"
#include "support/provider.h"

namespace {

// One set of replacements serves the process, so one AllocationFaults lives at a time.
struct Counts {
    std::atomic<bool> active = false;
    std::atomic<size_t> allocations = 0;
    std::atomic<size_t> failAt = 0;
    std::mutex mutex;
    std::unordered_set<void*> blocks;  // the test program's own allocator keeps this, unpatched
};
Counts counts;

// Counts one allocation, and says whether it is the one to fail.
bool fails() {
    return ++counts.allocations == counts.failAt;
}

void* kept(void* block) {
    if (block == nullptr) return nullptr;
    const std::scoped_lock lock(counts.mutex);
    counts.blocks.insert(block);
    return block;
}

void forget(void* block) {
    if (block == nullptr) return;
    const std::scoped_lock lock(counts.mutex);
    counts.blocks.erase(block);
}

// What the module's slots held before, for each allocator that is replaced.
enum Allocator : uint8_t {
    kHeapAlloc,
    kHeapReAlloc,
    kHeapFree,
    kLocalAlloc,
    kLocalFree,
    kCoTaskMemAlloc,
    kCoTaskMemFree,
    kMalloc,
    kCalloc,
    kRealloc,
    kFree,
    kStrdup,
    kAllocators
};
std::atomic<void*> originals[kAllocators];

template <typename Function>
Function* original(Allocator allocator) {
    return reinterpret_cast<Function*>(originals[allocator].load());
}

void* WINAPI heapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    if (fails()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return kept(original<decltype(HeapAlloc)>(kHeapAlloc)(heap, flags, size));
}

void* WINAPI heapReAlloc(HANDLE heap, DWORD flags, void* block, SIZE_T size) {
    if (fails()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* moved = original<decltype(HeapReAlloc)>(kHeapReAlloc)(heap, flags, block, size);
    if (moved != nullptr) forget(block);
    return kept(moved);
}

BOOL WINAPI heapFree(HANDLE heap, DWORD flags, void* block) {
    forget(block);
    return original<decltype(HeapFree)>(kHeapFree)(heap, flags, block);
}

HLOCAL WINAPI localAlloc(UINT flags, SIZE_T size) {
    if (fails()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return kept(original<decltype(LocalAlloc)>(kLocalAlloc)(flags, size));
}

HLOCAL WINAPI localFree(HLOCAL block) {
    forget(block);
    return original<decltype(LocalFree)>(kLocalFree)(block);
}

void* WINAPI coTaskMemAlloc(SIZE_T size) {
    return fails() ? nullptr : kept(original<decltype(CoTaskMemAlloc)>(kCoTaskMemAlloc)(size));
}

void WINAPI coTaskMemFree(void* block) {
    forget(block);
    original<decltype(CoTaskMemFree)>(kCoTaskMemFree)(block);
}

// The C runtime's. Like it, they set errno when memory runs out.
void* cMalloc(size_t size) {
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return kept(original<void*(size_t)>(kMalloc)(size));
}

void* cCalloc(size_t count, size_t size) {
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return kept(original<void*(size_t, size_t)>(kCalloc)(count, size));
}

// A new size of zero frees the block, and allocates nothing.
void* cRealloc(void* block, size_t size) {
    if (size != 0 && fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* moved = original<void*(void*, size_t)>(kRealloc)(block, size);
    if (moved != nullptr || size == 0) forget(block);
    return kept(moved);
}

void cFree(void* block) {
    forget(block);
    original<void(void*)>(kFree)(block);
}

char* cStrdup(const char* text) {
    if (fails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return static_cast<char*>(kept(original<char*(const char*)>(kStrdup)(text)));
}

struct Replacement {
    const char* function;
    Allocator allocator;
    void* replacement;
};

const Replacement kReplacements[] = {
    {"HeapAlloc", kHeapAlloc, reinterpret_cast<void*>(heapAlloc)},
    {"HeapReAlloc", kHeapReAlloc, reinterpret_cast<void*>(heapReAlloc)},
    {"HeapFree", kHeapFree, reinterpret_cast<void*>(heapFree)},
    {"LocalAlloc", kLocalAlloc, reinterpret_cast<void*>(localAlloc)},
    {"LocalFree", kLocalFree, reinterpret_cast<void*>(localFree)},
    {"CoTaskMemAlloc", kCoTaskMemAlloc, reinterpret_cast<void*>(coTaskMemAlloc)},
    {"CoTaskMemFree", kCoTaskMemFree, reinterpret_cast<void*>(coTaskMemFree)},
    {"malloc", kMalloc, reinterpret_cast<void*>(cMalloc)},
    {"calloc", kCalloc, reinterpret_cast<void*>(cCalloc)},
    {"realloc", kRealloc, reinterpret_cast<void*>(cRealloc)},
    {"free", kFree, reinterpret_cast<void*>(cFree)},
    {"_strdup", kStrdup, reinterpret_cast<void*>(cStrdup)},
};

// Writes into the module's read-only import table, and returns what was there.
void* overwrite(void** slot, void* value) {
    DWORD protection = 0;
    VirtualProtect(static_cast<void*>(slot), sizeof value, PAGE_READWRITE, &protection);
    void* old = *slot;
    *slot = value;
    VirtualProtect(static_cast<void*>(slot), sizeof value, protection, &protection);
    return old;
}

HMODULE loadedDll() {
    loadedDriver();
    return GetModuleHandleW(checkedDllPath().c_str());
}

}  // namespace

AllocationFaults::AllocationFaults() : AllocationFaults(loadedDll()) {}

AllocationFaults::AllocationFaults(HMODULE module) {
    if (module == nullptr) throw std::runtime_error("the DLL whose allocations are to fail is not loaded");
    if (counts.active.exchange(true)) throw std::logic_error("allocations fail for one AllocationFaults at a time");
    counts.allocations = 0;
    counts.failAt = 0;
    counts.blocks.clear();
    // A library may be named in more than one import descriptor; each of its slots is replaced.
    for (const ImportedFunction& import : importsOf(module)) {
        for (const Replacement& entry : kReplacements) {
            if (import.name != entry.function) continue;
            void* previous = overwrite(import.slot, entry.replacement);
            if (originals[entry.allocator] == nullptr) originals[entry.allocator] = previous;
            slots_.emplace_back(import.slot, previous);
            if (std::ranges::find(allocators_, import.name) == allocators_.end()) allocators_.push_back(import.name);
        }
    }
}

AllocationFaults::~AllocationFaults() {
    for (const auto& [slot, previous] : slots_) overwrite(slot, previous);
    counts.failAt = 0;
    counts.active = false;
}

void AllocationFaults::failNth(size_t nth) {
    counts.failAt = 0;
    counts.allocations = 0;
    counts.failAt = nth;
}

bool AllocationFaults::failed() const {
    return counts.failAt != 0 && counts.allocations >= counts.failAt;
}

size_t AllocationFaults::allocations() const {
    return counts.allocations;
}

size_t AllocationFaults::blocksInUse() const {
    const std::scoped_lock lock(counts.mutex);
    return counts.blocks.size();
}
