// A token's configuration block, as it is cached: records of one tag byte, one length byte and the value.
#pragma once

#include "TOOL/base/byte_reader.h"

// False when the tag is absent. The search ends at a record that runs past the block, and when fewer than three bytes
// remain.
[[nodiscard]] constexpr bool tlvFindByte(ByteView block, uint8_t tag, ByteView& value) {
    constexpr size_t kShortestRecord = 3;
    ByteReader in(block);
    uint8_t recordTag = 0;
    ByteView recordValue;
    while (in.remaining() >= kShortestRecord && in.u8(recordTag) && in.u8Prefixed(recordValue)) {
        if (recordTag == tag) {
            value = recordValue;
            return true;
        }
    }
    return false;
}
