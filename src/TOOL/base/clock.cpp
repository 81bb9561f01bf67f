#include "TOOL/base/clock.h"

#include <bit>

#include "TOOL/base/win32.h"

namespace {

// FILETIME counts from 1601.
constexpr int64_t kSecondsBefore1970 = 11644473600;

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
