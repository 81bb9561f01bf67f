// Bytes travel as spans. These are the two span types and the everyday operations on them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

using ByteView = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

template <size_t N>
using ByteArray = std::array<uint8_t, N>;

inline ByteView asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view asText(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A value as it lies in memory: for Windows' records and numbers, never for a format of ours or the card's.
template <typename T>
    requires std::is_trivially_copyable_v<T>
ByteView bytesOf(const T& value) {
    return {reinterpret_cast<const uint8_t*>(&value), sizeof value};
}

template <typename T>
    requires std::is_trivially_copyable_v<T>
MutableBytes mutableBytesOf(T& value) {
    return {reinterpret_cast<uint8_t*>(&value), sizeof value};
}

constexpr uint8_t lowByte(size_t value) {
    return static_cast<uint8_t>(value);
}

constexpr uint8_t highByte(size_t word) {
    return static_cast<uint8_t>(word >> 8);
}

constexpr uint16_t makeWord(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>(high << 8 | low);
}

constexpr bool bytesEqual(ByteView a, ByteView b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// For MACs, tags and PINs: the time taken does not tell where the two differ.
inline bool equalInConstantTime(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

constexpr bool startsWith(ByteView bytes, ByteView prefix) {
    return bytes.size() >= prefix.size() && bytesEqual(bytes.first(prefix.size()), prefix);
}

// Equal wherever the mask has a bit set. The candidate may lack the bytes that the mask ignores at its end.
constexpr bool maskedEqual(ByteView reference, ByteView mask, ByteView candidate) {
    if (mask.size() != reference.size()) return false;
    size_t shortest = mask.size();
    while (shortest > 1 && mask[shortest - 1] == 0) --shortest;
    if (candidate.size() < shortest || candidate.size() > reference.size()) return false;
    for (size_t i = 0; i < candidate.size(); ++i) {
        if (((candidate[i] ^ reference[i]) & mask[i]) != 0) return false;
    }
    return true;
}

constexpr bool allBytesAre(ByteView bytes, uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t byte) { return byte == value; });
}

// The first `count` bytes, or all of them when there are fewer.
constexpr ByteView atMost(ByteView bytes, size_t count) {
    return bytes.first(std::min(count, bytes.size()));
}

// Copies to the front of `to`; the two may overlap. False, with nothing written, when `from` does not fit.
[[nodiscard]] inline bool copyBytes(MutableBytes to, ByteView from) {
    if (from.size() > to.size()) return false;
    if (!from.empty()) std::memmove(to.data(), from.data(), from.size());
    return true;
}

// XORs `mask` over the front of `bytes`, as far as the shorter of the two goes.
constexpr void xorBytes(MutableBytes bytes, ByteView mask) {
    for (size_t i = 0; i < std::min(bytes.size(), mask.size()); ++i) bytes[i] ^= mask[i];
}

inline void memReverse(MutableBytes bytes) {
    std::reverse(bytes.begin(), bytes.end());
}
