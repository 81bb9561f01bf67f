#include "TOOL/base/clock.h"

#include <bit>
#include <utility>

#include "TOOL/base/win32.h"

namespace {

// FILETIME counts from 1601.
constexpr int64_t kSecondsBefore1970 = 11644473600;
constexpr int64_t kFileTimeUnitsPerSecond = kFileTimeUnitsPerMs * kMsPerSecond;

int64_t toEpochMs(FILETIME time) {
    return fileTimeToEpochMs(std::bit_cast<uint64_t>(time));
}

FILETIME now() {
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    return time;
}

}  // namespace

int64_t tickMs() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    // In two parts: a fast counter times 1000 overflows within weeks.
    return counter.QuadPart / frequency.QuadPart * kMsPerSecond +
           counter.QuadPart % frequency.QuadPart * kMsPerSecond / frequency.QuadPart;
}

int64_t fileTimeToEpochMs(uint64_t fileTime) {
    return static_cast<int64_t>(fileTime / kFileTimeUnitsPerMs) - kSecondsBefore1970 * kMsPerSecond;
}

int64_t epochMs() {
    return toEpochMs(now());
}

int64_t std_time() {
    return epochMs() / kMsPerSecond;
}

int64_t localEpochMs() {
    const FILETIME utc = now();
    FILETIME local;
    return toEpochMs(FileTimeToLocalFileTime(&utc, &local) ? local : utc);
}

int64_t timeFromFields(const TimeFields& fields) {
    for (const int field : {fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second}) {
        if (!std::in_range<int16_t>(field) || field < 0) return kInvalidTime;
    }
    const SYSTEMTIME calendar{
        .wYear = static_cast<WORD>(fields.year),
        .wMonth = static_cast<WORD>(fields.month),
        .wDayOfWeek = 0,
        .wDay = static_cast<WORD>(fields.day),
        .wHour = static_cast<WORD>(fields.hour),
        .wMinute = static_cast<WORD>(fields.minute),
        .wSecond = static_cast<WORD>(fields.second),
        .wMilliseconds = 0,
    };
    FILETIME time;
    return SystemTimeToFileTime(&calendar, &time) ? toEpochMs(time) / kMsPerSecond : kInvalidTime;
}

bool timeToFields(int64_t seconds, TimeFields& fields) {
    constexpr int64_t kLatest = INT64_MAX / kFileTimeUnitsPerSecond - kSecondsBefore1970;
    if (seconds == kInvalidTime || seconds < -kSecondsBefore1970 || seconds > kLatest) return false;
    const auto time = std::bit_cast<FILETIME>((seconds + kSecondsBefore1970) * kFileTimeUnitsPerSecond);
    SYSTEMTIME calendar;
    if (!FileTimeToSystemTime(&time, &calendar)) return false;
    fields = {calendar.wYear, calendar.wMonth, calendar.wDay, calendar.wHour, calendar.wMinute, calendar.wSecond};
    return true;
}
