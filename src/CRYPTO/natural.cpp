#include "CRYPTO/natural.h"

#include <bit>
#include <climits>

namespace {

using Digit = Natural::Digit;
using DoubleDigit = uint64_t;
using Digits = std::span<Digit>;
using DigitView = std::span<const Digit>;

constexpr unsigned kDigitBits = sizeof(Digit) * CHAR_BIT;
constexpr unsigned kWindowBits = 2;
constexpr Digit kWindowValues = 1U << kWindowBits;

DigitView significantDigits(const Natural& number) {
    return DigitView(number.digits).first(nnDigits(number));
}

// The byte that has this many less significant ones.
uint8_t byteAt(const Natural& number, size_t place) {
    const size_t digit = place / sizeof(Digit);
    return digit < number.digits.size() ? lowByte(number.digits[digit] >> (place % sizeof(Digit) * CHAR_BIT)) : 0;
}

// Both have the same length.
std::strong_ordering compareDigits(DigitView a, DigitView b) {
    return std::lexicographical_compare_three_way(a.rbegin(), a.rend(), b.rbegin(), b.rend());
}

// a += b * factor, over the length of b. Returns the carry.
Digit nnAddDigitMult(Digits a, DigitView b, Digit factor) {
    DoubleDigit carry = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        carry += a[i] + DoubleDigit{b[i]} * factor;
        a[i] = static_cast<Digit>(carry);
        carry >>= kDigitBits;
    }
    return static_cast<Digit>(carry);
}

// a -= b * factor, over the length of b. Returns the borrow.
Digit nnSubDigitMult(Digits a, DigitView b, Digit factor) {
    DoubleDigit borrow = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        borrow += DoubleDigit{b[i]} * factor;
        const auto low = static_cast<Digit>(borrow);
        borrow = (borrow >> kDigitBits) + (a[i] < low ? 1 : 0);
        a[i] -= low;
    }
    return static_cast<Digit>(borrow);
}

// Both shift by fewer bits than a digit has.
Natural nnLShift(const Natural& number, unsigned bits) {
    Natural shifted;
    const DigitView digits = significantDigits(number);
    shifted.digits[digits.size()] = nnAddDigitMult(shifted.digits, digits, Digit{1} << bits);
    return shifted;
}

void nnRShift(Digits digits, unsigned bits) {
    DoubleDigit window = 0;
    for (size_t i = digits.size(); i-- > 0;) {
        window = window << kDigitBits | digits[i];
        digits[i] = static_cast<Digit>(window >> bits);
    }
}

// One step of long division: takes the divisor, whose top bit is set, out of a part that is one digit longer.
Digit divideStep(Digits part, DigitView divisor) {
    const Digits low = part.first(divisor.size());
    Digit& top = part.back();

    // Rounding the divisor up makes the estimate a little too small, and never too large.
    auto quotient =
        static_cast<Digit>((DoubleDigit{top} << kDigitBits | low.back()) / (DoubleDigit{divisor.back()} + 1));
    top -= nnSubDigitMult(low, divisor, quotient);
    while (top != 0 || std::is_gteq(compareDigits(low, divisor))) {
        top -= nnSubDigitMult(low, divisor, 1);
        ++quotient;
    }
    return quotient;
}

}  // namespace

bool nnDecode(ByteView bytes, Natural& number) {
    if (bytes.size() > kMaxNaturalDigits * sizeof(Digit)) return false;
    number = {};
    size_t place = bytes.size();
    for (const uint8_t byte : bytes) {
        Digit& digit = number.digits[--place / sizeof(Digit)];
        digit = digit << CHAR_BIT | byte;
    }
    return true;
}

bool nnEncode(const Natural& number, MutableBytes out) {
    for (size_t place = out.size(); place < sizeof number.digits; ++place) {
        if (byteAt(number, place) != 0) return false;
    }
    size_t place = out.size();
    for (uint8_t& byte : out) byte = byteAt(number, --place);
    return true;
}

size_t nnDigits(const Natural& number) {
    size_t count = number.digits.size();
    while (count > 0 && number.digits[count - 1] == 0) --count;
    return count;
}

bool nnZero(const Natural& number) {
    return nnDigits(number) == 0;
}

std::strong_ordering nnCmp(const Natural& a, const Natural& b) {
    return compareDigits(a.digits, b.digits);
}

Natural nnAdd(const Natural& a, const Natural& b) {
    Natural sum = a;
    nnAddDigitMult(sum.digits, b.digits, 1);
    return sum;
}

Natural nnSub(const Natural& a, const Natural& b) {
    Natural difference = a;
    nnSubDigitMult(difference.digits, b.digits, 1);
    return difference;
}

Natural nnMult(const Natural& a, const Natural& b) {
    Natural product;
    const DigitView row = significantDigits(b);
    Digits rest = product.digits;
    for (const Digit factor : significantDigits(a)) {
        rest[row.size()] = nnAddDigitMult(rest, row, factor);
        rest = rest.subspan(1);
    }
    return product;
}

Division nnDiv(const Natural& dividend, const Natural& divisor) {
    const size_t length = nnDigits(divisor);
    if (length == 0) return {};

    const auto shift = static_cast<unsigned>(std::countl_zero(divisor.digits[length - 1]));
    const Natural normalised = nnLShift(divisor, shift);
    const DigitView by = DigitView(normalised.digits).first(length);
    Division result = {.remainder = nnLShift(dividend, shift)};
    const Digits rest = result.remainder.digits;
    for (size_t end = nnDigits(dividend); end >= length; --end) {
        result.quotient.digits[end - length] = divideStep(rest.subspan(end - length, length + 1), by);
    }
    nnRShift(rest.first(length), shift);
    return result;
}

Natural nnMod(const Natural& number, const Natural& modulus) {
    return nnDiv(number, modulus).remainder;
}

Natural nnModMult(const Natural& a, const Natural& b, const Natural& modulus) {
    return nnMod(nnMult(a, b), modulus);
}

Natural nnModExp(const Natural& base, const Natural& exponent, const Natural& modulus) {
    std::array<Natural, kWindowValues> powers = {nnMod(Natural(1), modulus)};
    for (size_t i = 1; i < powers.size(); ++i) powers[i] = nnModMult(powers[i - 1], base, modulus);

    Natural result = powers[0];
    for (size_t bit = nnDigits(exponent) * kDigitBits; bit > 0;) {
        bit -= kWindowBits;
        for (unsigned i = 0; i < kWindowBits; ++i) result = nnModMult(result, result, modulus);
        const Digit window = (exponent.digits[bit / kDigitBits] >> (bit % kDigitBits)) % kWindowValues;
        if (window != 0) result = nnModMult(result, powers[window], modulus);
    }
    return result;
}

Natural nnModInv(const Natural& number, const Natural& modulus) {
    // Euclid's coefficients alternate in sign, so only their sizes are kept.
    Natural remainder = nnMod(number, modulus);
    Natural coefficient(1);
    Natural nextRemainder = modulus;
    Natural nextCoefficient;
    bool negative = false;
    while (!nnZero(nextRemainder)) {
        const Division step = nnDiv(remainder, nextRemainder);
        coefficient = std::exchange(nextCoefficient, nnAdd(coefficient, nnMult(step.quotient, nextCoefficient)));
        remainder = std::exchange(nextRemainder, step.remainder);
        negative = !negative;
    }
    if (std::is_neq(nnCmp(remainder, Natural(1)))) return {};
    return nnMod(negative ? nnSub(modulus, coefficient) : coefficient, modulus);
}
