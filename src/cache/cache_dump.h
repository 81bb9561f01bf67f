// Shows in the trace what a process has taken from a cache file instead of from the card.
#pragma once

#include "cache/cache_entries.h"

// Logs every entry, unless a content with this MAC has been logged lately.
void dumpCacheContent(const CacheMac& mac, ByteView content);
