// Everyday work on text: comparing, splitting, copying and bounded formatting.
#pragma once

#include <cstdarg>

#include "TOOL/base/bytes.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/memory.h"

using OwnedString = Unique<char*, memFreeZero>;
using OwnedWideString = Unique<wchar_t*, memFreeZero>;

// The index of the first NUL, or the whole size when there is none.
constexpr size_t strnlenSafe(std::string_view field) {
    return std::min(field.find('\0'), field.size());
}

// The text in a field that is terminated only when it is not full.
constexpr std::string_view textUpToNul(std::string_view field) {
    return field.substr(0, strnlenSafe(field));
}

constexpr std::wstring_view textUpToNul(std::wstring_view field) {
    return field.substr(0, field.find(L'\0'));
}

inline std::string_view textUpToNul(ByteView field) {
    return textUpToNul(asText(field));
}

constexpr size_t wcslenSafe(const wchar_t* text) {
    return text ? std::wstring_view(text).size() : 0;
}

constexpr char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The comparisons fold the ASCII letters only, so they answer alike in every locale.
constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, asciiLower, asciiLower);
}

// Orders the first `count` characters of each: below, at or above 0.
int strnicmpSafe(std::string_view a, std::string_view b, size_t count);

// Where `part` first occurs in `text`, whatever the case; null when it does not, or is empty.
const char* strStrI(std::string_view text, std::string_view part);

// In place, by the rules of the ANSI code page.
void strToUpper(std::span<char> text);
void strToLower(std::span<char> text);

// Takes the next token off the front of `rest`. Empty when only delimiters remain.
std::string_view strTokR(std::string_view& rest, std::string_view delimiters);

// A terminated copy of the text up to its first NUL. Empty for an empty text, and when memory is short.
OwnedString strDup(std::string_view text);

// Appends the last `digits` lower-case hexadecimal digits of `value`, as "%0*x" writes a value that has no more: for
// names built on every call, where a format would cost more than the rest of the work. False, with `out` as it was,
// when they do not fit.
template <size_t N>
[[nodiscard]] constexpr bool appendLowerHex(FixedString<N>& out, uint32_t value, size_t digits) {
    std::array<char, 2 * sizeof value> text{};
    if (digits > text.size()) return false;
    for (size_t at = digits; at-- > 0; value >>= 4) text[at] = "0123456789abcdef"[value & 0xF];
    return out.append({text.data(), digits});
}

// Formats into `room`, terminator included. False when the text was cut short.
[[nodiscard, gnu::format(printf, 2, 0)]] bool strVPrintf(std::span<char> room, const char* format, va_list arguments);

// False, with `out` as it was, when the text does not fit. `out` may be one of the arguments.
template <size_t N>
[[nodiscard, gnu::format(printf, 2, 3)]] bool strPrintf(FixedString<N>& out, const char* format, ...) {
    std::array<char, N> text;
    va_list arguments;
    va_start(arguments, format);
    const bool fits = strVPrintf(text, format, arguments);
    va_end(arguments);
    return fits && out.assign(text.data());
}
