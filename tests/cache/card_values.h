// The card that the cache tests and their second process have in common.
#pragma once

#include <string_view>

#include "TOOL/base/byte_writer.h"
#include "TOOL/base/card_ids.h"

inline ByteArray<16> paddedWithBlanks(std::string_view text) {
    ByteArray<16> id{};
    ByteWriter(id).padded(asBytes(text), id.size(), ' ');
    return id;
}

inline CardSerial testSerial() {
    return paddedWithBlanks("ABC");
}

inline CardMarker testMarker() {
    return paddedWithBlanks("first marker");
}
