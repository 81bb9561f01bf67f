// The content of a cache, in memory and in its file: entries without gaps, each the length of its name with the
// terminator, the length of its data (both 32-bit little-endian), the name and the data.
#pragma once

#include <string_view>

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"

// Ties a content to a card and its marker. The key is no secret, so it shows staleness and damage, not forgery.
using CacheMac = ByteArray<20>;

struct VxCacheEntry {
    std::string_view name;  // when read from a content, a terminator follows it
    ByteView data;
};

// False, with nothing consumed, at the end and where no well-formed entry stands.
[[nodiscard]] bool readCacheEntry(ByteReader& in, VxCacheEntry& entry);

void writeCacheEntry(ByteWriter& out, const VxCacheEntry& entry);
size_t cacheEntrySize(const VxCacheEntry& entry);

bool isValidCacheContent(ByteView content);
