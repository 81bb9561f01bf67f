// Base64 in the standard alphabet, padded, without line breaks or a terminator.
#pragma once

#include "TOOL/base/bytes.h"

constexpr size_t base64Size(size_t dataSize) {
    return (dataSize + 2) / 3 * 4;
}

// Writes base64Size(data.size()) characters. False, with nothing written, when they do not fit.
[[nodiscard]] bool base64Encode(MutableBytes out, ByteView data);
