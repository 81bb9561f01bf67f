#include "CRYPTO/natural.h"

#include "CRYPTO/reference.h"

namespace {

constexpr size_t kProductSize = 2 * kMaxNaturalDigits * sizeof(Natural::Digit);

// A number in both libraries.
struct Operand {
    explicit Operand(const Bytes& bytes) : reference(bignumOf(bytes)) { EXPECT_TRUE(nnDecode(bytes, ours)); }

    Natural ours;
    Bignum reference;
};

// Mostly the digits at which carries, borrows and estimates of a quotient go wrong.
Bytes awkwardNumber(std::mt19937& generator, size_t maxDigits) {
    constexpr uint32_t kEdges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    Bytes bytes;
    for (size_t count = 1 + generator() % maxDigits; count > 0; --count) {
        const size_t choice = generator() % 8;
        const uint32_t digit = choice < std::size(kEdges) ? kEdges[choice] : generator();
        for (const int shift : {24, 16, 8, 0}) bytes.push_back(lowByte(digit >> shift));
    }
    return bytes;
}

class Naturals : public testing::Test {
protected:
    bool isExpected(const Natural& number) const {
        Bytes bytes(kProductSize);
        return nnEncode(number, bytes) && bytes == paddedBytes(expected.get(), kProductSize);
    }

    std::mt19937 generator{7};
    Bignum expected{BN_new()};
    Unique<BN_CTX*, BN_CTX_free> scratch{BN_CTX_new()};
};

TEST_F(Naturals, ArithmeticAgreesWithOpenSsl) {
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        const size_t maxDigits = round % 10 == 0 ? kMaxNaturalDigits : 4;
        const Operand a(awkwardNumber(generator, maxDigits));
        const Operand b(awkwardNumber(generator, maxDigits));
        const Operand m(awkwardNumber(generator, maxDigits));

        ASSERT_TRUE(nnCmp(a.ours, b.ours) == (BN_cmp(a.reference.get(), b.reference.get()) <=> 0));
        BN_add(expected.get(), a.reference.get(), b.reference.get());
        ASSERT_TRUE(isExpected(nnAdd(a.ours, b.ours)));
        BN_copy(expected.get(), a.reference.get());
        ASSERT_TRUE(isExpected(nnSub(nnAdd(a.ours, b.ours), b.ours)));
        if (nnZero(m.ours)) continue;

        const Division division = nnDiv(nnMult(a.ours, b.ours), m.ours);
        BN_mul(expected.get(), a.reference.get(), b.reference.get(), scratch.get());
        BN_div(expected.get(), nullptr, expected.get(), m.reference.get(), scratch.get());
        ASSERT_TRUE(isExpected(division.quotient));
        BN_mod_mul(expected.get(), a.reference.get(), b.reference.get(), m.reference.get(), scratch.get());
        ASSERT_TRUE(isExpected(division.remainder));
    }
}

TEST_F(Naturals, PowersAndInversesAgreeWithOpenSsl) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const size_t maxDigits = round % 50 == 0 ? kMaxNaturalDigits : 5;
        const Operand a(awkwardNumber(generator, maxDigits));
        const Operand exponent(awkwardNumber(generator, 3));
        const Operand m(awkwardNumber(generator, maxDigits));
        if (nnZero(m.ours)) continue;

        BN_mod_exp(expected.get(), a.reference.get(), exponent.reference.get(), m.reference.get(), scratch.get());
        ASSERT_TRUE(isExpected(nnModExp(a.ours, exponent.ours, m.ours)));
        if (!BN_mod_inverse(expected.get(), a.reference.get(), m.reference.get(), scratch.get()))
            BN_zero(expected.get());
        ASSERT_TRUE(isExpected(nnModInv(a.ours, m.ours)));
    }
}

TEST_F(Naturals, WhatDoesNotFitIsRefused) {
    Natural number(0x010203);
    Bytes out(2);
    EXPECT_FALSE(nnEncode(number, out));
    EXPECT_EQ(out, Bytes(2));
    EXPECT_FALSE(nnDecode(Bytes(517, 1), number));
    EXPECT_TRUE(nnZero(nnModExp(number, number, Natural())));
}

}  // namespace
