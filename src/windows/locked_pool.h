// Memory that is never written to the page file. The caller holds the protected-memory lock.
#pragma once

#include <cstddef>

// Null when the system locks no more pages.
void* protAlloc(size_t size);

// False when the block is not the pool's. The caller has wiped it.
bool protFree(const void* block);
