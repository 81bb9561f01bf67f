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

// A constant, written in upper-case digits without blanks: hexBytes("3F00"). Any other text does not compile.
template <size_t N>
    requires(N % 2 == 1)
consteval ByteArray<N / 2> hexBytes(const char (&digits)[N]) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    ByteArray<N / 2> bytes{};
    for (size_t i = 0; i + 1 < N; ++i) {
        const size_t value = kDigits.find(digits[i]);
        if (value == std::string_view::npos) __builtin_unreachable();
        bytes[i / 2] = lowByte(bytes[i / 2] * kDigits.size() + value);
    }
    return bytes;
}
