// Object identifiers, as dotted text and as the value of a DER element.
#pragma once

#include "TOOL/base/fixed_string.h"
#include "TOOL/base/vector.h"
#include "data/der.h"

inline constexpr size_t kMaxOidSize = 64;

using OidValue = BoundedVector<uint8_t, kMaxOidSize>;
using OidElement = BoundedVector<uint8_t, 2 + kMaxOidSize>;  // with tag and length
using OidText = FixedString<255>;

// Arcs are separated by a dot or a blank.
[[nodiscard]] bool oidTextToDer(std::string_view text, OidValue& value);
[[nodiscard]] bool oidDerToText(ByteView value, OidText& text);

[[nodiscard]] bool derWriteOid(OidElement& element, std::string_view text);
bool derOidEquals(const DerElement& element, std::string_view text);
