// The calendar needs nothing of Windows, so that the decoders of certificates can use it.
#include <chrono>

#include "TOOL/base/clock.h"

namespace {

namespace chrono = std::chrono;

// The years that Windows' own times cover.
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;

constexpr bool within(int value, int lowest, int highest) {
    return value >= lowest && value <= highest;
}

constexpr chrono::sys_seconds startOfYear(int year) {
    return chrono::sys_days(chrono::year(year) / 1 / 1);
}

}  // namespace

int64_t timeFromFields(const TimeFields& fields) {
    if (!within(fields.year, kFirstYear, kLastYear) || !within(fields.month, 1, 12) || !within(fields.day, 1, 31) ||
        !within(fields.hour, 0, 23) || !within(fields.minute, 0, 59) || !within(fields.second, 0, 59)) {
        return kInvalidTime;
    }
    const chrono::year_month_day date = chrono::year(fields.year) / fields.month / fields.day;
    if (!date.ok()) return kInvalidTime;
    const auto timeOfDay = chrono::hours(fields.hour) + chrono::minutes(fields.minute) + chrono::seconds(fields.second);
    return (chrono::sys_days(date) + timeOfDay).time_since_epoch().count();
}

bool timeToFields(int64_t seconds, TimeFields& fields) {
    const chrono::sys_seconds time{chrono::seconds(seconds)};
    if (seconds == kInvalidTime || time < startOfYear(kFirstYear) || time >= startOfYear(kLastYear + 1)) return false;
    const chrono::sys_days midnight = chrono::floor<chrono::days>(time);
    const chrono::year_month_day date(midnight);
    const chrono::hh_mm_ss timeOfDay(time - midnight);
    fields = {
        .year = static_cast<int>(date.year()),
        .month = static_cast<int>(static_cast<unsigned>(date.month())),
        .day = static_cast<int>(static_cast<unsigned>(date.day())),
        .hour = static_cast<int>(timeOfDay.hours().count()),
        .minute = static_cast<int>(timeOfDay.minutes().count()),
        .second = static_cast<int>(timeOfDay.seconds().count()),
    };
    return true;
}
