// The CardProperties record: the card's free space, the key sizes that it offers, and whether it may be written.
#pragma once

#include "TOOL/base/bytes.h"

// In bits.
struct CardKeySizes {
    uint16_t minimum = 0;
    uint16_t carried = 0;
    uint16_t maximum = 0;
    uint16_t increment = 0;
};

// The carried fields mean nothing to us, and are written back as they were read.
struct CardPropertiesRecord {
    uint32_t freeSpace = 0;
    uint8_t maxContainers = 0;
    uint8_t freeContainers = 0;
    CardKeySizes rsa;
    CardKeySizes ec;
    uint8_t readOnly = 0;
    uint16_t carried = 0;
};

inline constexpr size_t kCardPropsSize = 25;

// False for a file that is too short.
[[nodiscard]] bool decodeCardProps(ByteView file, CardPropertiesRecord& record);
ByteArray<kCardPropsSize> encodeCardProps(const CardPropertiesRecord& record);
