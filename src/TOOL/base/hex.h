// Hexadecimal text.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/result.h"

// Two upper-case digits for each byte, and no terminator. CKR_BUFFER_TOO_SMALL, with nothing written, without the room.
[[nodiscard]] VxResult hexEncode(ByteView data, std::span<char> out);

// Replaces the text of `out`, unless the digits do not fit.
template <size_t N>
[[nodiscard]] VxResult hexEncode(ByteView data, FixedString<N>& out) {
    VX_TRY(hexEncode(data, out.room()));
    out.truncate(2 * data.size());
    return VXR_OK;
}

// Reads "1A2B", "1A 2B", "0x1A0x2B" or "0x1A 0x2B"; a last lone digit is dropped. `count` is the number of bytes
// written, also after VXR_BAD_DATA or VXR_BUFFER_TOO_SMALL. Half the text's length is always room enough.
[[nodiscard]] VxResult hexDecode(std::string_view text, MutableBytes out, size_t& count);

// Reads blanks, a sign, "0x" and digits, each optional. `rest` receives what was not read.
int64_t parseHex(std::string_view text, std::string_view* rest = nullptr);
