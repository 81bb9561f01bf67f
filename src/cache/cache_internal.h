// What the cache's transactions and its lookups share.
#pragma once

#include "cache/cache.h"
#include "cache/cache_file.h"
#include "log/log.h"

inline LogScope logCacheCall(const char* function, LogItems arguments = {}) {
    return {"Cache", function, arguments, LogLayer::Cache};
}

// Replaces the content of a public cache with that of its file, which is opened here unless one is given. A file that
// is missing or unusable leaves the cache empty and is no failure.
VxResult readPersistentCache(VxCache& cache, CacheFile file = {});
