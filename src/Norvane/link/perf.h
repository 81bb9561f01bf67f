// Reports the engine's timings to the performance counter, when one is installed.
#pragma once

#include "Norvane/context.h"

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
