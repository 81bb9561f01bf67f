#include "windows/handle_registry.h"

#include <bit>

#include "TOOL/base/hash_table.h"
#include "TOOL/base/strings.h"
#include "TOOL/base/win32.h"

namespace {

// A kind can hold a whole reader name, and two readers must never share a key because it was cut.
using HandleKey = FixedString<2 * kMaxPath>;

// Numbers this close to zero could be mistaken for small constants or error values.
constexpr int32_t kSmallestMagnitude = 255;

constinit CRITICAL_SECTION registryLock{};
constinit HashTable table;
constinit uint16_t handleCounter = 0;

// A predictable sequence that varies handle values. It is no source of secrets. 15 bits. The state is the process's
// own, and the caller holds the registry's lock.
uint32_t lcgNext() {
    constexpr uint32_t kMultiplier = 214013;
    constexpr uint32_t kIncrement = 2531011;
    static constinit uint32_t state = 0;
    state = state * kMultiplier + kIncrement;
    return state >> 16 & INT16_MAX;
}

bool makeKey(std::string_view kind, uint32_t number, HandleKey& key) {
    return key.assign(kind) && key.append("_") && appendLowerHex(key, number, 2 * sizeof number);
}

bool isTooSmall(uint32_t number) {
    const auto value = static_cast<int32_t>(number);
    return value > -kSmallestMagnitude && value < kSmallestMagnitude;
}

}  // namespace

void handleRegistryInit() {
    InitializeCriticalSection(&registryLock);
}

void handleRegistryFinal() {
    htFree(table);
    DeleteCriticalSection(&registryLock);
}

VxResult handleRegister(std::string_view kind, uint32_t number, void* object) {
    HandleKey key;
    if (!makeKey(kind, number, key)) return VXR_BAD_ARGUMENT;
    const CriticalScope lock(registryLock);
    return htInsert(table, key, std::bit_cast<uintptr_t>(object));
}

void handleUnregister(std::string_view kind, uint32_t number) {
    HandleKey key;
    if (!makeKey(kind, number, key)) return;
    const CriticalScope lock(registryLock);
    htRemove(table, key);
}

void* handleLookup(std::string_view kind, uint32_t number) {
    HandleKey key;
    if (!makeKey(kind, number, key)) return nullptr;
    const CriticalScope lock(registryLock);
    return std::bit_cast<void*>(htGet(table, key));
}

uint32_t handleNewNumber() {
    const CriticalScope lock(registryLock);
    uint32_t number = 0;
    do {
        ++handleCounter;
        do {
            number = lcgNext() << 16 | handleCounter;
        } while (isTooSmall(number));
    } while (handleLookup(kPkcsHandleKind, number) != nullptr);
    return number;
}
