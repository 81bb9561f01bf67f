// The .NET card's container records as the last read of them all found them in the public cache, without a word to
// the card. Such a read depends on the cache's content alone, so while a cache holds the same bytes, in this context
// or in any other of the process, the next read would find the same records: it takes them from here instead of
// looking up three entries for each container in use.
#pragma once

#include "Norvane/containers/containers_info.h"
#include "cache/cache.h"

// The records that a read of `maximum` containers over the cache's present content found, when such a read is
// remembered. False, with `info` untouched, otherwise.
[[nodiscard]] bool recallNetRecords(const VxCache& cache, uint32_t maximum, ContainersInfo& info);

// Remembers what a read found in the cache without asking the card anything, in place of what was remembered before.
void rememberNetRecords(const VxCache& cache, const ContainersInfo& info);

// Forgets it, when the library is unloaded.
void netRecordsMemoFinal();
