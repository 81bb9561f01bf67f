// The formats of the card's small configuration files.
#pragma once

#include "Norvane/roles.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

// Looks a tag up in the configuration data. CKR_FUNCTION_FAILED for an unknown format, VXR_NOT_FOUND when the entries
// end or break off before the tag.
VxResult findConfigValue(ByteView file, uint32_t tag, ByteView& value);

// Which new keys the touch sensor guards. Of each usage's byte, bit 0 counts.
struct KeyContainerConfig {
    uint8_t touchSense = 0;  // 1 when the token has a sensor
    uint8_t signature = 0;
    uint8_t exchange = 0;
};

// False unless the file has exactly these three bytes.
[[nodiscard]] bool decodeKeyContainerConfig(ByteView file, KeyContainerConfig& config);

struct PinPeriod {
    uint16_t validityDays = 0;
    uint32_t value = 0;
};

// The arrays go by role index.
struct CardPropertyList {
    std::array<PinPeriod, kRoleCount> periods = {};
    uint8_t aesOnCtlReader = 0;
    ByteArray<kRoleCount> warningDays = {};
    ByteArray<14> carried = {};
};

inline constexpr size_t kPropertyListSize = 64;

// What a short file lacks reads as zero.
CardPropertyList decodePropertyList(ByteView file);
ByteArray<kPropertyListSize> encodePropertyList(const CardPropertyList& list);
