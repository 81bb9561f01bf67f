// A hash table from case-sensitive text to a word. It owns copies of its keys, never its values, and does not lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "TOOL/base/result.h"

enum class HashState : uint8_t { Empty, Used, Deleted };

struct HashItem {
    HashState state = HashState::Empty;
    uint32_t hash = 0;
    std::string_view key;
    uintptr_t value = 0;
};

// A new table is empty and ready. It has no destructor, so that it can be a global: its owner calls htFree.
struct HashTable {
    HashItem* items = nullptr;
    size_t power = 0;  // which of the prime sizes the array has
    size_t count = 0;
};

// Leaves the table empty and ready for use.
void htFree(HashTable& table);

uint32_t htHash(std::string_view key);

// 0 when the key is absent.
uintptr_t htGet(const HashTable& table, std::string_view key);

// VXR_EXISTS when the key is present. A failure leaves the table as it was.
[[nodiscard]] VxResult htInsert(HashTable& table, std::string_view key, uintptr_t value);

void htRemove(HashTable& table, std::string_view key);

// The used item after `item`, or the first for null; null at the end. An insertion or removal ends the walk.
const HashItem* htNext(const HashTable& table, const HashItem* item);

// Calls `change` with each value, which it may change; the keys stay as they are.
template <typename Change>
void htChangeValues(HashTable& table, Change change) {
    for (const HashItem* item = htNext(table, nullptr); item != nullptr; item = htNext(table, item)) {
        change(const_cast<HashItem*>(item)->value);  // NOLINT(cppcoreguidelines-pro-type-const-cast): the table's own
    }
}
