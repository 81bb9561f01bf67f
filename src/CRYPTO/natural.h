// Natural numbers of up to 4096 bits, and products of two of them, for RSA. They live on the stack and wipe themselves.
#pragma once

#include <compare>

#include "TOOL/base/bytes.h"
#include "TOOL/base/memory.h"

inline constexpr size_t kMaxNaturalDigits = 129;

struct Natural {
    using Digit = uint32_t;

    Natural() = default;
    explicit Natural(Digit value) : digits{value} {}
    Natural(const Natural&) = default;
    Natural& operator=(const Natural&) = default;
    ~Natural() { memWipe(digits.data(), sizeof digits); }

    // Least significant first. There is room for a product, and for the digit that long division shifts out of it.
    std::array<Digit, 2 * kMaxNaturalDigits + 1> digits{};
};

// From and to big-endian bytes; nnEncode fills all of `out`. False, with nothing written, when the number is too long.
[[nodiscard]] bool nnDecode(ByteView bytes, Natural& number);
[[nodiscard]] bool nnEncode(const Natural& number, MutableBytes out);

// The count of significant digits.
size_t nnDigits(const Natural& number);
bool nnZero(const Natural& number);
std::strong_ordering nnCmp(const Natural& a, const Natural& b);

Natural nnAdd(const Natural& a, const Natural& b);

// `a` is not below `b`.
Natural nnSub(const Natural& a, const Natural& b);

// Factors and moduli have at most kMaxNaturalDigits, here and below.
Natural nnMult(const Natural& a, const Natural& b);

struct Division {
    Natural quotient;
    Natural remainder;
};

// Whatever is divided by zero, or taken modulo zero, gives zero.
Division nnDiv(const Natural& dividend, const Natural& divisor);
Natural nnMod(const Natural& number, const Natural& modulus);
Natural nnModMult(const Natural& a, const Natural& b, const Natural& modulus);
Natural nnModExp(const Natural& base, const Natural& exponent, const Natural& modulus);

// Zero when the number has no inverse.
Natural nnModInv(const Natural& number, const Natural& modulus);
