// Small tools for byte strings.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>

#include "sim/card_image.h"

namespace sim {

using ByteView = std::span<const uint8_t>;

inline Bytes copyOf(ByteView bytes) {
    return {bytes.begin(), bytes.end()};
}

inline void append(Bytes& to, ByteView more) {
    // The view must not point into the target itself, whose storage may move as it grows.
    to.insert(to.end(), more.begin(), more.end());
}

inline Bytes join(std::initializer_list<ByteView> parts) {
    Bytes whole;
    for (ByteView part : parts) append(whole, part);
    return whole;
}

inline bool equal(ByteView a, ByteView b) {
    return std::ranges::equal(a, b);
}

inline bool isAllZero(ByteView bytes) {
    return std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });
}

// Cut or filled to exactly `size` bytes.
inline Bytes padded(Bytes bytes, size_t size, uint8_t filler = 0) {
    // Both happen at the end: {1, 2, 3} becomes {1, 2} at size 2 and {1, 2, 3, 0} at size 4.
    bytes.resize(size, filler);
    return bytes;
}

// Data that itself ends in the filler loses those bytes too, and nothing but filler gives an empty
// string.
inline Bytes withoutTrailing(ByteView bytes, uint8_t filler) {
    while (!bytes.empty() && bytes.back() == filler) bytes = bytes.first(bytes.size() - 1);
    return copyOf(bytes);
}

inline void overwrite(Bytes& target, size_t offset, ByteView bytes) {
    // The target does not grow: it must already hold offset plus the size of the new bytes.
    std::ranges::copy(bytes, std::span(target).subspan(offset, bytes.size()).begin());
}

inline Bytes littleEndian(uint64_t value, size_t size) {
    Bytes bytes(size);
    // The size may be 8 at most, as a shift by 64 bits is undefined. High bytes that do not fit
    // are dropped: 0x1234 in one byte is 34.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

inline Bytes bigEndian(uint64_t value, size_t size) {
    Bytes bytes = littleEndian(value, size);
    std::ranges::reverse(bytes);
    return bytes;
}

inline uint32_t fromBigEndian(ByteView bytes) {
    uint32_t value = 0;
    // Only the last four bytes count, since a fifth pushes the first out. No bytes give 0.
    for (uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

inline uint32_t fromLittleEndian(ByteView bytes) {
    return fromBigEndian(Bytes(bytes.rbegin(), bytes.rend()));
}

}  // namespace sim
