// What this process last read or wrote of a card's file, of the card used last, so that a new context on the card can
// start from it instead of the file. An image stands for the file only at the count of changes (see cache_file.h) at
// which the file held it, and only for the card and marker under which its MAC was checked; it holds the handle that
// keeps that count alive.
#pragma once

#include "cache/cache.h"

// Keeps what a public cache holds as the image of its file, at the count that the cache remembers of the file. Memory
// must hold what the file held at that count, checked under the cache's marker.
void keepCacheImage(const VxCache& cache);

// Fills a public cache from the image of its file when the file has not changed since, at `count`, and the image is for
// the cache's card and marker. False, with the cache untouched, otherwise.
[[nodiscard]] bool takeCacheImage(VxCache& cache, uint32_t count);

// After a change of the file, a failed look at it, or any doubt: the next context looks at the file.
void forgetCacheImage(const CardSerial& serial);

// Frees the image, when the library is unloaded.
void cacheImagesFinal();
