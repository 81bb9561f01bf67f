// The entry of the optional performance-counter library, to which the engine reports its timings.
#pragma once

#include <atomic>

// Set once, by the token layer's start-up.
inline constinit std::atomic<void*> perfCounterEntry = nullptr;

// Null unless the library is installed.
inline void* getPerfCounterFn() {
    return perfCounterEntry;
}
