#include "TOOL/base/hash_table.h"

#include <algorithm>
#include <memory>
#include <span>

#include "TOOL/base/assertion.h"
#include "TOOL/base/memory.h"

namespace {

constexpr size_t htPrimes[] = {0,       53,      97,      193,      389,      769,      1543,     3079,
                               6151,    12289,   24593,   49157,    98317,    196613,   393241,   786433,
                               1572869, 3145739, 6291469, 12582917, 25165843, 50331653, 100663319};
constexpr int kHashFactor = 613;

std::span<HashItem> itemsOf(const HashTable& table) {
    return {table.items, htPrimes[table.power]};
}

// The used item with this key; else the place for it, which is the first deleted item on its way or the empty one
// that ends the search. Null when the search, which reaches half of the array, meets neither.
HashItem* htFind(const HashTable& table, uint32_t hash, std::string_view key) {
    const std::span<HashItem> items = itemsOf(table);
    HashItem* deleted = nullptr;
    size_t index = hash;
    for (size_t step = 0; step < items.size(); ++step) {
        index = (index + step) % items.size();
        HashItem& item = items[index];
        if (item.state == HashState::Empty) return deleted ? deleted : &item;
        if (item.state == HashState::Used && item.hash == hash && item.key == key) return &item;
        if (item.state == HashState::Deleted && deleted == nullptr) deleted = &item;
    }
    return deleted;
}

HashItem* findUsed(const HashTable& table, std::string_view key) {
    HashItem* item = htFind(table, htHash(key), key);
    return item && item->state == HashState::Used ? item : nullptr;
}

// A failure leaves the table as it was.
VxResult htRehash(HashTable& table, size_t power) {
    if (power >= std::size(htPrimes)) return VXR_NO_MEMORY;
    Unique<HashItem*, memFreeZero> array(static_cast<HashItem*>(memAlloc(htPrimes[power] * sizeof(HashItem))));
    if (!array) return VXR_NO_MEMORY;
    std::uninitialized_value_construct_n(array.get(), htPrimes[power]);

    const HashTable resized{array.get(), power, table.count};
    for (const HashItem& oldItem : itemsOf(table)) {
        if (oldItem.state != HashState::Used) {
            if (!KVL_CHECK(oldItem.key.data() == nullptr, "oldItem->key==NULL")) return VXR_GENERAL;
            continue;
        }
        HashItem* item = htFind(resized, oldItem.hash, oldItem.key);
        if (!KVL_CHECK(item != nullptr, "item")) return VXR_GENERAL;
        if (!KVL_CHECK(item->state == HashState::Empty, "item->state==HST_EMPTY")) return VXR_GENERAL;
        *item = oldItem;
    }
    memFreeZero(table.items);
    table = {array.release(), power, table.count};
    return VXR_OK;
}

void freeKey(const HashItem& item) {
    memFreeZero(const_cast<char*>(item.key.data()));
}

}  // namespace

void htFree(HashTable& table) {
    for (const HashItem& item : itemsOf(table)) freeKey(item);
    memFreeZero(table.items);
    table = {};
}

uint32_t htHash(std::string_view key) {
    uint32_t hash = 0;
    uint32_t index = 0;
    for (const char c : key) hash += static_cast<uint32_t>(static_cast<int8_t>(c) * kHashFactor) ^ index++;
    return hash;
}

uintptr_t htGet(const HashTable& table, std::string_view key) {
    const HashItem* item = findUsed(table, key);
    return item ? item->value : 0;
}

VxResult htInsert(HashTable& table, std::string_view key, uintptr_t value) {
    const uint32_t hash = htHash(key);
    HashItem* item = htFind(table, hash, key);
    if (item && item->state == HashState::Used) return VXR_EXISTS;

    // Growing comes first, so that a failure never leaves the key in the table.
    while (item == nullptr || table.count + 1 > 3 * htPrimes[table.power] / 4) {
        VX_TRY(htRehash(table, table.power + 1));
        item = htFind(table, hash, key);
    }
    auto* copy = static_cast<char*>(memAlloc(key.size() + 1));
    if (copy == nullptr) return VXR_NO_MEMORY;
    *std::ranges::copy(key, copy).out = '\0';
    *item = {HashState::Used, hash, {copy, key.size()}, value};
    ++table.count;
    return VXR_OK;
}

void htRemove(HashTable& table, std::string_view key) {
    HashItem* item = findUsed(table, key);
    if (item == nullptr) return;
    freeKey(*item);
    *item = HashItem();
    item->state = HashState::Deleted;
    --table.count;
    // A table that cannot shrink still works.
    if (table.power > 1 && table.count < htPrimes[table.power] / 4) htRehash(table, table.power - 1);
}

const HashItem* htNext(const HashTable& table, const HashItem* item) {
    const std::span<const HashItem> rest =
        itemsOf(table).subspan(item ? static_cast<size_t>(item - table.items) + 1 : 0);
    const auto next = std::ranges::find(rest, HashState::Used, &HashItem::state);
    return next == rest.end() ? nullptr : &*next;
}
