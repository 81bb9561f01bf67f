// ASN.1 times, as seconds since 1970.
#pragma once

#include "data/der.h"

// `text` is what follows the year: MMDDhhmm, perhaps seconds, and then nothing, "Z" or an offset such as "+0100".
[[nodiscard]] bool asn1TimeToUnix(int year, std::string_view text, int64_t& time);

// A UTCTime or a GeneralizedTime.
[[nodiscard]] bool derTimeToUnix(const DerElement& element, int64_t& time);
