// Bytes as tests write and compare them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<uint8_t>;

// hex("00 A4 0400"): white space is skipped; anything else that is not a pair of digits throws.
Bytes hex(std::string_view digits);

// "00 A4 04 00"
std::string toHex(std::span<const uint8_t> bytes);

inline Bytes toBytes(std::span<const uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// The characters of a text, without a terminator.
inline Bytes ascii(std::string_view text) {
    return {text.begin(), text.end()};
}

// `count` bytes that count up from `first`.
Bytes countingBytes(size_t count, uint8_t first = 0);

inline Bytes operator+(Bytes front, const Bytes& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}
