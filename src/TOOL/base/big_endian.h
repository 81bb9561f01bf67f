// Unsigned big-endian numbers of any length, as cards and PKCS#11 write exponents and moduli.
#pragma once

#include <bit>

#include "TOOL/base/bytes.h"

// The number without its leading zero bytes.
constexpr ByteView significantBytes(ByteView number) {
    while (!number.empty() && number.front() == 0) number = number.subspan(1);
    return number;
}

constexpr size_t significantLength(ByteView number) {
    return significantBytes(number).size();
}

// 0 for 0.
constexpr size_t u32SignificantBytes(uint32_t value) {
    return static_cast<size_t>(std::bit_width(value) + 7) / 8;
}

// 0 for a number that needs more than 32 bits.
constexpr uint32_t beToU32(ByteView number) {
    if (significantLength(number) > sizeof(uint32_t)) return 0;
    uint32_t value = 0;
    for (const uint8_t byte : number) value = value << 8 | byte;
    return value;
}

// Fills the field, with zeros in front. False, with nothing written, when the value does not fit.
[[nodiscard]] constexpr bool u32ToBeFixed(MutableBytes field, uint32_t value) {
    if (field.size() < u32SignificantBytes(value)) return false;
    for (size_t i = field.size(); i > 0; --i, value >>= 8) field[i - 1] = lowByte(value);
    return true;
}

constexpr ByteArray<4> be32Bytes(uint32_t value) {
    return {lowByte(value >> 24), lowByte(value >> 16), highByte(value), lowByte(value)};
}

constexpr bool beEqualIgnoringZeros(ByteView a, ByteView b) {
    return bytesEqual(significantBytes(a), significantBytes(b));
}
