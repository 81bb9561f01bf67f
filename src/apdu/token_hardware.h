// The hardware of a USB token. It reports its product, versions and a configuration block through the reader driver
// and not through the card; the public cache keeps what it said.
#pragma once

#include "TOOL/base/buffer.h"
#include "TOOL/base/flags.h"
#include "apdu/card_link.h"

enum class TokenVersion : uint8_t {
    Unknown = 1,
    Series7 = 2,  // or later
    Legacy = 4,
    EarlySeries6 = 8,
    EarlySeries7 = 16,
    HasCfgBlock = 32,
};
VX_FLAG_SET(TokenVersion);

inline constexpr size_t kMaxCfgBlockSize = 256;

// The tag that stands for the whole configuration block.
inline constexpr uint8_t kCfgWholeBlock = 0;

// Fills link.firmware, once per token.
VxResult tokenLoadFw(CardLink& link);
TokenVersion tokenVersionFlags(CardLink& link);

// The two ways to the configuration block, for a card model's reader. Both leave the block empty when the token does
// not give it; the first counts a refusal as success.
VxResult tokenGetCfgBlockVendor(CardLink& link, Buffer& block);
VxResult tokenGetCfgBlockIoctl(CardLink& link, Buffer& block);

// One value of the configuration block; VXR_NOT_FOUND when the block has none with this tag.
VxResult tokenGetCfgTag(CardLink& link, uint8_t tag, Buffer& value);

// The whole block; empty for a token that has none.
Buffer tokenGetReaderConfigBytes(CardLink& link);

// What the token does not tell reads as zero.
uint32_t tokenGetFwBuild(CardLink& link);
ByteArray<4> tokenGetHwVersion(CardLink& link);
uint16_t cardGetTokenFW(CardLink& link);
uint16_t cardGetTokenHW(CardLink& link);

// As in "Token 4.28.1.1 2.7.195", or "N/A".
using TokenProductName = FixedString<64>;
TokenProductName tokenGetProductName(CardLink& link);
