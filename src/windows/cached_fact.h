// Facts about the process that cannot change, worked out on first need.
#pragma once

#include <atomic>
#include <cstdint>

#include "TOOL/base/win32.h"

// Threads that ask at the same moment may each work it out.
template <typename Value>
class CachedFact {
public:
    bool known() const { return value_ != kUnknown; }

    template <typename Compute>
    Value get(Compute compute) {
        if (!known()) value_ = compute();
        return static_cast<Value>(value_.load());
    }

private:
    static constexpr int64_t kUnknown = -1;

    std::atomic<int64_t> value_ = kUnknown;
};

// For a fact that is more than a number. Other threads wait until `step` has returned.
inline void runOnce(INIT_ONCE& once, void (*step)()) {
    BOOL pending = FALSE;
    if (!InitOnceBeginInitialize(&once, 0, &pending, nullptr) || !pending) return;
    step();
    InitOnceComplete(&once, 0, nullptr);
}
