// A predictable sequence that varies handle values. It is no source of secrets.
#pragma once

#include <cstdint>

// 15 bits. The state is the process's own, and the caller holds the handle registry's lock.
inline uint32_t lcgNext() {
    constexpr uint32_t kMultiplier = 214013;
    constexpr uint32_t kIncrement = 2531011;
    static constinit uint32_t state = 0;
    state = state * kMultiplier + kIncrement;
    return state >> 16 & INT16_MAX;
}
