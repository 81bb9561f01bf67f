#include "cache/cache_entries.h"

bool readCacheEntry(ByteReader& in, VxCacheEntry& entry) {
    ByteReader ahead = in;
    uint32_t nameSize = 0;
    uint32_t dataSize = 0;
    ByteView name;
    ByteView data;
    if (!ahead.le32(nameSize) || !ahead.le32(dataSize)) return false;
    if (!ahead.bytes(nameSize, name) || !ahead.bytes(dataSize, data)) return false;
    if (name.empty() || asText(name).find('\0') != name.size() - 1) return false;
    entry = {.name = asText(name.first(name.size() - 1)), .data = data};
    in = ahead;
    return true;
}

void writeCacheEntry(ByteWriter& out, const VxCacheEntry& entry) {
    out.le32(static_cast<uint32_t>(entry.name.size() + 1)).le32(static_cast<uint32_t>(entry.data.size()));
    out.bytes(asBytes(entry.name)).u8(0).bytes(entry.data);
}

size_t cacheEntrySize(const VxCacheEntry& entry) {
    return 2 * sizeof(uint32_t) + entry.name.size() + 1 + entry.data.size();
}

bool isValidCacheContent(ByteView content) {
    ByteReader in(content);
    VxCacheEntry entry;
    while (!in.empty()) {
        if (!readCacheEntry(in, entry)) return false;
    }
    return true;
}
