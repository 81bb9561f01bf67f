// The values with which a role logs in, and the field in which a PIN travels to the card.
#pragma once

#include <optional>

#include "TOOL/base/buffer.h"

// No PIN at all, which leaves it to the pin pad, is not the same as an empty one.
using OptionalPin = std::optional<ByteView>;

inline ByteView bytesOfPin(const OptionalPin& pin) {
    return pin.value_or(ByteView());
}

// A caller's pointer and length: no bytes at all is no PIN.
inline OptionalPin pinOrNone(ByteView pin) {
    return pin.empty() ? OptionalPin() : OptionalPin(pin);
}

inline constexpr size_t kAdminKeySize = 24;
inline constexpr size_t kResponseSize = 8;  // the administrator's answer to a challenge

// What a file-system card accepts in place of the user's PIN until it is reset.
inline constexpr size_t kMsSessionSize = 8;
using SessionPin = Secret<32>;

// A PIN as the card knows it: typed, or derived from what was typed.
inline constexpr size_t kMaxPinSize = 64;
using PinValue = Secret<kMaxPinSize>;

// All but the plus cards take a PIN in a field of this width, filled up with zeros.
inline constexpr size_t kPaddedPinSize = 16;

// The PIN as it goes into a command. CKR_PIN_LEN_RANGE when it is too long for its field.
inline VxResult encodePinField(ByteView pin, bool padded, PinValue& field) {
    if (padded && pin.size() > kPaddedPinSize) return CKR_PIN_LEN_RANGE;
    return field.assign(pin) && (!padded || field.resize(kPaddedPinSize)) ? VXR_OK : CKR_PIN_LEN_RANGE;
}
