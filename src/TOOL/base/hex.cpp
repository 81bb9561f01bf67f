#include "TOOL/base/hex.h"

#include "TOOL/base/strings.h"

namespace {

constexpr std::string_view kDigits = "0123456789ABCDEF";
constexpr std::string_view kPrefix = "0x";

bool takeDigit(std::string_view& text, uint8_t& value) {
    const auto* digit = text.empty() ? kDigits.end() : std::ranges::find(kDigits, asciiLower(text[0]), asciiLower);
    if (digit == kDigits.end()) return false;
    value = static_cast<uint8_t>(digit - kDigits.begin());
    text.remove_prefix(1);
    return true;
}

bool take(std::string_view& text, std::string_view expected) {
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

}  // namespace

VxResult hexEncode(ByteView data, std::span<char> out) {
    if (out.size() / 2 < data.size()) return CKR_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < data.size(); ++i) {
        out[2 * i] = kDigits[data[i] / kDigits.size()];
        out[2 * i + 1] = kDigits[data[i] % kDigits.size()];
    }
    return VXR_OK;
}

VxResult hexDecode(std::string_view text, MutableBytes out, size_t& count) {
    const std::string_view prefix = text.starts_with(kPrefix) ? kPrefix : "";
    const size_t pairSize = prefix.size() + 2;
    const std::string_view separator = text.size() > pairSize && text[pairSize] == ' ' ? " " : "";

    for (count = 0; text.size() >= pairSize;) {
        uint8_t high = 0;
        uint8_t low = 0;
        if (!take(text, prefix) || !takeDigit(text, high) || !takeDigit(text, low)) return VXR_BAD_DATA;
        if (count == out.size()) return VXR_BUFFER_TOO_SMALL;
        out[count++] = static_cast<uint8_t>(high << 4 | low);
        if (!text.empty() && !take(text, separator)) return VXR_BAD_DATA;
    }
    return VXR_OK;
}

int64_t parseHex(std::string_view text, std::string_view* rest) {
    while (take(text, " ") || take(text, "\t")) continue;
    const bool negative = take(text, "-");
    if (!negative) take(text, "+");
    if (!take(text, kPrefix)) take(text, "0X");

    uint64_t value = 0;
    for (uint8_t digit = 0; takeDigit(text, digit);) value = value << 4 | digit;
    if (rest != nullptr) *rest = text;
    return static_cast<int64_t>(negative ? 0 - value : value);
}
