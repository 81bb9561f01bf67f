#include "Norvane/pin/policy_evaluation.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace {

using enum PinPolicyStatus;

// Digits only, four to eight of them, repetition allowed; the rest as the case says.
PinPolicy digitsPolicy(void (*adjust)(PinPolicy&) = nullptr) {
    PinPolicy policy = {.minLen = 4, .maxLen = 8, .charset = kCharsetDigits, .isAdjacentAllowed = 1};
    if (adjust != nullptr) adjust(policy);
    return policy;
}

struct Case {
    const char* name;
    PinPolicy policy;
    const char* pin;
    PinPolicyStatus status;
    uint32_t score;
};

TEST(PinPolicyEvaluation, JudgesEachRuleAndScoresThePin) {
    const Case cases[] = {
        {"rising digits", digitsPolicy(), "1234", None, 100},
        {"a sequence over the limit", digitsPolicy([](PinPolicy& p) { p.maxSequence = 3; }), "1234", Sequence, 95},
        {"a falling sequence", digitsPolicy([](PinPolicy& p) { p.maxSequence = 3; }), "9876", Sequence, 95},
        {"three in a row, then a gap", digitsPolicy([](PinPolicy& p) { p.maxSequence = 3; }), "1235", None, 100},
        {"a letter among digits", digitsPolicy(), "12a4", LowerForbidden, 95},
        {"repetition forbidden", digitsPolicy([](PinPolicy& p) { p.isAdjacentAllowed = 0; }), "1111", Repeated, 95},
        {"three repeats reach the limit", digitsPolicy([](PinPolicy& p) { p.maxAdjacent = 3; }), "7777", Adjacent, 95},
        {"two repeats do not", digitsPolicy([](PinPolicy& p) { p.maxAdjacent = 3; }), "7771", None, 100},
        {"a maximum of one forbids repetition", digitsPolicy([](PinPolicy& p) { p.maxAdjacent = 1; }), "1123",
         Repeated | Adjacent, 95},
        {"two characters twice each", digitsPolicy([](PinPolicy& p) { p.complexity1 = 1; }), "1212", RepeatedChars, 95},
        {"one character three times", digitsPolicy([](PinPolicy& p) { p.complexity2 = 2; }), "1311", OneCharTooOften,
         95},
        {"too short", digitsPolicy(), "123", TooShort, 75},
        {"too long", digitsPolicy(), "123456789", TooLong, 100},
        // Any letter stands for both cases, so neither of them can be mandatory; repetition is not allowed.
        {"mandatory classes",
         {.minLen = 4, .charset = 0x3F, .mandatoryCharset = 0x1F},
         "ab12",
         SpecialMissing | NonAsciiMissing,
         90},
        {"one of each class of the set",
         {.minLen = 4, .charset = 0x21, .oneOfEachCharset = 1},
         "1234",
         LetterMissing,
         95},
        {"any letter allows both cases", {.minLen = 2, .charset = kCharsetLetters}, "aB", None, 100},
        {"special and non-ASCII forbidden", digitsPolicy(), "1! \xE9", SpecialForbidden | NonAsciiForbidden, 90},
        {"control characters belong to no class", digitsPolicy(),
         "12\x01"
         "3",
         None, 100},
        {"penalties without a minimum length end at 0",
         {.maxLen = 8, .charset = kCharsetDigits, .mandatoryCharset = kCharsetDigits},
         "ab",
         LowerForbidden | DigitMissing,
         0},
    };
    for (const Case& c : cases) {
        PinPolicy policy = c.policy;
        uint32_t score = 12345;
        EXPECT_EQ(nrv_checkPP(policy, asBytes(std::string_view(c.pin)), &score), c.status) << c.name;
        EXPECT_EQ(score, c.score) << c.name;
    }
}

TEST(PinPolicyEvaluation, TheScoreStartsFromTheRulesThatThePolicySets) {
    // Five rules give a base of 25, and the other 75 points are spread over the minimum length.
    PinPolicy policy = {.minLen = 8,
                        .maxLen = 16,
                        .charset = 0x1F,
                        .mandatoryCharset = 0x03,
                        .complexity1 = 3,
                        .isAdjacentAllowed = 1,
                        .maxSequence = 4,
                        .maxAdjacent = 3};
    uint32_t score = 0;
    EXPECT_EQ(nrv_checkPP(policy, asBytes(std::string_view("A1b2")), &score), TooShort);
    EXPECT_EQ(score, 25 + 75 * 4 / 8);
}

TEST(PinPolicyEvaluation, AnEmptyPolicyAsksNothingAndLeavesTheScore) {
    PinPolicy policy;
    uint32_t score = 77;
    EXPECT_EQ(nrv_checkPP(policy, asBytes(std::string_view("x")), &score), None);
    EXPECT_EQ(score, 77U);
    EXPECT_EQ(nrv_checkPP(policy, {}), None);
}

TEST(PinPolicyEvaluation, NormalisesThePolicyInPlace) {
    PinPolicy policy = {
        .charset = 0x27, .mandatoryCharset = 0x1F, .complexity2 = 4, .isAdjacentAllowed = 1, .maxAdjacent = 6};
    (void)nrv_checkPP(policy, asBytes(std::string_view("1a")));
    EXPECT_EQ(policy.charset, 0x21);
    EXPECT_EQ(policy.mandatoryCharset, 0x01);
    EXPECT_EQ(policy.maxAdjacent, 4);

    policy = {.minLen = 4, .isAdjacentAllowed = 0, .maxAdjacent = 5};
    (void)nrv_checkPP(policy, asBytes(std::string_view("1234")));
    EXPECT_EQ(policy.maxAdjacent, 0);
}

TEST(PinPolicyEvaluation, ALinkedPinNeedsAPermissivePolicy) {
    const PinPolicy permissive = {.maxLen = 16, .charset = 0x1F, .isAdjacentAllowed = 1};
    const std::pair<void (*)(PinPolicy&), VxResult> cases[] = {
        {[](PinPolicy&) {}, VXR_OK},
        {[](PinPolicy& p) { p.charset = 0x3F; }, VXR_OK},  // the letters' bit stands for both cases
        {[](PinPolicy& p) { p.maxLen = 15; }, VXR_BAD_DATA},
        {[](PinPolicy& p) { p.charset = 0x0F; }, VXR_BAD_DATA},
        {[](PinPolicy& p) { p.mandatoryCharset = 1; }, VXR_BAD_DATA},
        {[](PinPolicy& p) { p.isAdjacentAllowed = 0; }, VXR_BAD_DATA},
        {[](PinPolicy& p) { p.maxAdjacent = 1; }, VXR_BAD_DATA},
        {[](PinPolicy& p) { p.oneOfEachCharset = 1; }, VXR_BAD_DATA},
        {[](PinPolicy& p) { p.complexity1 = 2; }, VXR_BAD_DATA},
        {[](PinPolicy& p) { p.complexity2 = 2; }, VXR_BAD_DATA},
        {[](PinPolicy& p) { p.maxSequence = 4; }, VXR_BAD_DATA},
        {[](PinPolicy& p) { p.maxAdjacent = 4; }, VXR_BAD_DATA},
    };
    for (const auto& [adjust, expected] : cases) {
        PinPolicy policy = permissive;
        adjust(policy);
        EXPECT_EQ(nrv_checkMinPP(policy), expected) << int(policy.charset) << " " << int(policy.maxLen);
    }
}

}  // namespace
