// Clocks and calendar time.
#pragma once

#include <cstdint>

inline constexpr int64_t kMsPerSecond = 1000;
inline constexpr int64_t kSecondsPerDay = 86400;
inline constexpr int64_t kFileTimeUnitsPerMs = 10000;
inline constexpr int64_t kInvalidTime = -1;

struct TimeFields {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Milliseconds since the machine started. Never goes back: the clock for intervals and time-outs.
int64_t tickMs();

// Since 1970: UTC in milliseconds, UTC in seconds, and the local wall clock in milliseconds.
int64_t epochMs();
int64_t std_time();
int64_t localEpochMs();

// A Windows FILETIME, given as one number, in milliseconds since 1970.
int64_t fileTimeToEpochMs(uint64_t fileTime);

// Seconds since 1970; kInvalidTime for a date or time that does not exist.
int64_t timeFromFields(const TimeFields& fields);

// False, with nothing written, for kInvalidTime and for a time outside the calendar.
[[nodiscard]] bool timeToFields(int64_t seconds, TimeFields& fields);
