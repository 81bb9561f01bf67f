// The trace behind the log calls: each thread writes a binary file of its own. docs/trace-format.md describes the
// format.
#pragma once

#include <cstdint>

#include "TOOL/base/thread_data.h"

// Whether and how to trace. These values are read from the machine's log key, before the settings store exists.
inline constexpr uint32_t kSmallestMaxFileSize = 20000000;
inline constexpr uint32_t kLargestMaxFileSize = 0x20000000;

struct TraceSettings {
    bool enabled = false;
    int32_t level = 0;
    uint32_t maxFileSize = kSmallestMaxFileSize;
    bool flush = false;
    uint32_t days = 1;
};

TraceSettings readTraceSettings();

// Process attach: reads the log settings and, when logging is on, makes the folder of this machine start.
void logInit();

// Thread detach: closes the thread's trace file, if it has one.
void traceThreadDetach(ThreadData& thread);
