// The data objects of secure messaging, and the reading of a protected answer.
#pragma once

#include <optional>

#include "TOOL/base/bytes.h"

inline constexpr uint8_t kSmTagCryptogram = 0x85;           // of an odd instruction
inline constexpr uint8_t kSmTagIndicatedCryptogram = 0x87;  // of an even one: a padding indicator comes first
inline constexpr uint8_t kSmTagMac = 0x8E;
inline constexpr uint8_t kSmTagLe = 0x97;
inline constexpr uint8_t kSmTagStatus = 0x99;

struct SmAnswer {
    ByteView covered;  // all that lies in front of the MAC's object
    ByteView mac;
    std::optional<uint16_t> status;
    ByteView cryptogram;
};

// False without a MAC. What follows the MAC is not covered by it, and so is never looked at.
[[nodiscard]] bool smParseAnswer(ByteView answer, SmAnswer& parsed);
