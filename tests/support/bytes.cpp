/*
 * Converts between byte vectors and hexadecimal text, and makes counting patterns.
 */
#include "support/bytes.h"

#include <cctype>
#include <charconv>
#include <numeric>
#include <stdexcept>

Bytes hex(std::string_view digits) {
    Bytes bytes;
    while (!digits.empty()) {
        if (std::isspace(static_cast<unsigned char>(digits.front()))) {
            digits.remove_prefix(1);
            continue;
        }
        const char* pair = digits.data();
        uint8_t value = 0;
        // from_chars stops at the first character that is no digit, so comparing its end with pair
        // + 2 rejects "0G" and "4 " as well as a lone last digit.
        if (digits.size() < 2 || std::from_chars(pair, pair + 2, value, 16).ptr != pair + 2) {
            throw std::invalid_argument("not hexadecimal: " + std::string(digits));
        }
        bytes.push_back(value);
        digits.remove_prefix(2);
    }
    return bytes;
}

std::string toHex(std::span<const uint8_t> bytes) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t value : bytes) {
        if (!text.empty()) text += ' ';
        text += {kDigits[value >> 4], kDigits[value & 0x0F]};
    }
    return text;
}

Bytes countingBytes(size_t count, uint8_t first) {
    Bytes bytes(count);
    // The count wraps after 0xFF: three bytes from 0xFE are FE FF 00.
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}
