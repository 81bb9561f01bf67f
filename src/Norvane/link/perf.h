// Reports the engine's timings to the performance counter, when one is installed.
#pragma once

#include <atomic>

#include "Norvane/context.h"
#include "apdu/apdu.h"

// The entry of the optional performance-counter library, to which the engine reports its timings. Set once, by the
// token layer's start-up.
inline constinit std::atomic<void*> perfCounterEntry = nullptr;

// Null unless the library is installed.
inline void* getPerfCounterFn() {
    return perfCounterEntry;
}

struct PerfEvent {
    uint32_t event = 0;
    uint32_t parameter = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    int64_t start = 0;  // a time of tickMs
    uint32_t value3 = 0;
};

void nrv_perfNotify(NrvContext& ctx, const PerfEvent& event);

// After a card is configured: picks the counter up, and announces the context to it once.
void nrv_perfStart(NrvContext& ctx);

// Tells the performance counter how long the card took over a command that succeeded. Only some commands are of
// interest; `start` is a time of tickMs.
void nrvApduPerfNotify(NrvContext& ctx, const Apdu& command, int64_t start);
