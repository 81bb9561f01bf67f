// What a test counts to show that files came from the cache.
#pragma once

#include <algorithm>

#include "sim/simulator.h"

// The READ BINARY commands for any file but the marker, which every call may read again once the last copy of it is
// more than a few seconds old.
inline size_t fileReadsBesidesTheMarker(const std::vector<sim::Command>& commands) {
    const sim::Bytes marker = {sim::ef::kMarker >> 8, sim::ef::kMarker & 0xFF};
    sim::Bytes selected;
    size_t reads = 0;
    for (const sim::Command& command : commands) {
        if (command.ins == 0xA4) selected = command.data;
        if (command.ins == 0xB0 && selected != marker) ++reads;
    }
    return reads;
}
