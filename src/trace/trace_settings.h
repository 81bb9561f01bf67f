// Whether and how to trace. These values are read from the machine's log key, before the settings store exists.
#pragma once

#include <cstdint>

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
