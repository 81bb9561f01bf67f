// Conversions between UTF-8, UTF-16 and the ANSI code page. None adds or drops a terminator of its own.
#pragma once

#include "TOOL/base/buffer.h"
#include "TOOL/base/strings.h"

enum class TextEncoding : uint8_t { Utf8, Utf16, Ansi };

inline ByteView asBytes(std::wstring_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size() * sizeof(wchar_t)};
}

// Converts all of the input, or fails and leaves `out` as it was. VXR_NOT_SUPPORTED when the encodings are the same.
[[nodiscard]] VxResult convertText(TextEncoding from, TextEncoding to, ByteView input, Buffer& out);

// False, with `out` as it was, when the conversion fails or its result does not fit.
template <typename Char, size_t N>
[[nodiscard]] bool convertText(TextEncoding from, TextEncoding to, ByteView input, BasicFixedString<Char, N>& out) {
    Buffer text;
    return convertText(from, to, input, text) == VXR_OK &&
           out.assign({reinterpret_cast<const Char*>(text.data()), text.size() / sizeof(Char)});
}

template <size_t N>
[[nodiscard]] bool ansiToUtf8(std::string_view text, FixedString<N>& out) {
    return convertText(TextEncoding::Ansi, TextEncoding::Utf8, asBytes(text), out);
}

template <size_t N>
[[nodiscard]] bool ansiToUtf16(std::string_view text, FixedWideString<N>& out) {
    return convertText(TextEncoding::Ansi, TextEncoding::Utf16, asBytes(text), out);
}

template <size_t N>
[[nodiscard]] bool utf8ToUtf16(std::string_view text, FixedWideString<N>& out) {
    return convertText(TextEncoding::Utf8, TextEncoding::Utf16, asBytes(text), out);
}

template <size_t N>
[[nodiscard]] bool utf16ToAnsi(std::wstring_view text, FixedString<N>& out) {
    return convertText(TextEncoding::Utf16, TextEncoding::Ansi, asBytes(text), out);
}

template <size_t N>
[[nodiscard]] bool utf16ToUtf8(std::wstring_view text, FixedString<N>& out) {
    return convertText(TextEncoding::Utf16, TextEncoding::Utf8, asBytes(text), out);
}

// A terminated UTF-16 copy; empty when the conversion fails or memory is short.
OwnedWideString utf8DupWide(std::string_view text);
