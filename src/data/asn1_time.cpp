#include "data/asn1_time.h"

#include "TOOL/base/clock.h"

namespace {

// A two-digit year stands for one of the hundred years from this one on.
constexpr int kFirstUtcTimeYear = 1950;

// Consumes nothing when there are too few digits.
bool readDigits(std::string_view& text, size_t count, int& number) {
    const std::string_view digits = text.substr(0, count);
    if (digits.size() < count || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    number = 0;
    for (const char digit : digits) number = number * 10 + (digit - '0');
    text.remove_prefix(count);
    return true;
}

// How many seconds the zone is ahead of UTC.
bool readZone(std::string_view text, int64_t& offset) {
    offset = 0;
    if (text.empty() || text == "Z") return true;

    const char sign = text.front();
    text.remove_prefix(1);
    int hours = 0;
    int minutes = 0;
    if (sign != '+' && sign != '-') return false;
    if (!readDigits(text, 2, hours) || !readDigits(text, 2, minutes) || !text.empty()) return false;
    offset = (int64_t{hours} * 60 + minutes) * (sign == '+' ? 60 : -60);
    return true;
}

}  // namespace

bool asn1TimeToUnix(int year, std::string_view text, int64_t& time) {
    TimeFields fields{.year = year};
    for (int* field : {&fields.month, &fields.day, &fields.hour, &fields.minute}) {
        if (!readDigits(text, 2, *field)) return false;
    }
    readDigits(text, 2, fields.second);  // optional

    int64_t offset = 0;
    const int64_t local = timeFromFields(fields);
    if (local == kInvalidTime || !readZone(text, offset)) return false;
    time = local - offset;
    return true;
}

bool derTimeToUnix(const DerElement& element, int64_t& time) {
    std::string_view text = asText(element.value);
    int year = 0;
    if (element.tag == DerTag::GeneralizedTime) return readDigits(text, 4, year) && asn1TimeToUnix(year, text, time);
    if (element.tag != DerTag::UtcTime || !readDigits(text, 2, year)) return false;
    year += 1900;
    return asn1TimeToUnix(year < kFirstUtcTimeYear ? year + 100 : year, text, time);
}
