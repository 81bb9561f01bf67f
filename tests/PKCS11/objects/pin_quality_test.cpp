#include "PKCS11/token/pin_quality.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

namespace {

ByteView bytesOf(std::string_view text) {
    return asBytes(text);
}

struct CharCase {
    const char* pin;
    PinCharRules rules;
    uint32_t classic;
    uint32_t nrv;
};

TEST(PinQuality, SortsCharactersIntoClassesAndAppliesTheirRules) {
    constexpr uint32_t F = kCharForbidden;
    constexpr uint32_t R = kCharRequired;
    const CharCase cases[] = {
        {"abc", {.mixLevel = 3}, VXCKF_PIN_MIX_CHARS, VXCKF_PIN_MIX_CHARS},
        {"aB3!", {.mixLevel = 4}, 0, 0},
        {"aB3", {.upper = F, .lower = F}, VXCKF_PIN_FORBIDDEN_UPPER_CASE | VXCKF_PIN_FORBIDDEN_LOWER_CASE, 0},
        {"aB3",
         {.upper = F, .lower = F, .alpha = F},
         VXCKF_PIN_FORBIDDEN_UPPER_CASE | VXCKF_PIN_FORBIDDEN_LOWER_CASE,
         VXCKF_PIN_FORBIDDEN_UPPER_CASE | VXCKF_PIN_FORBIDDEN_LOWER_CASE},
        {"123",
         {.upper = R, .lower = R},
         VXCKF_PIN_ENFORCE_UPPER_CASE | VXCKF_PIN_ENFORCE_LOWER_CASE,
         VXCKF_PIN_ENFORCE_UPPER_CASE | VXCKF_PIN_ENFORCE_LOWER_CASE},
        {"123", {.upper = R, .alpha = R}, VXCKF_PIN_ENFORCE_UPPER_CASE, VXCKF_PIN_ENFORCE_ALPHABETIC},
        {"abc", {.numbers = R}, VXCKF_PIN_ENFORCE_NUMBERS, VXCKF_PIN_ENFORCE_NUMBERS},
        {"ab1", {.numbers = F}, VXCKF_PIN_FORBIDDEN_NUMBERS, VXCKF_PIN_FORBIDDEN_NUMBERS},
        {"ab!", {.special = F}, VXCKF_PIN_FORBIDDEN_SPECIAL, VXCKF_PIN_FORBIDDEN_NON_ALPHANUMERIC},
        {"ab\xC3\xA9", {.special = F}, VXCKF_PIN_FORBIDDEN_SPECIAL, 0},  // é is special, but not punctuation
        {"ab\xC3\xA9", {.nonAlpha = F}, 0, VXCKF_PIN_FORBIDDEN_NONASCII},
        {"abc",
         {.special = R, .nonAlpha = R},
         VXCKF_PIN_ENFORCE_SPECIAL,
         VXCKF_PIN_ENFORCE_NON_ALPHANUMERIC | VXCKF_PIN_ENFORCE_NONASCII},
        {"\xD0\x96\xD0\xB6",
         {.upper = F, .lower = F, .alpha = F},  // Cyrillic Zhe, upper and lower
         VXCKF_PIN_FORBIDDEN_UPPER_CASE | VXCKF_PIN_FORBIDDEN_LOWER_CASE,
         VXCKF_PIN_FORBIDDEN_UPPER_CASE | VXCKF_PIN_FORBIDDEN_LOWER_CASE},
        {"aaab", {.maxRepeated = 3}, 0, 0},
        {"aaaab", {.maxRepeated = 3}, VXCKF_PIN_MAX_REPEATED, VXCKF_PIN_MAX_REPEATED},
    };
    for (const CharCase& c : cases) {
        const ByteView pin = bytesOf(c.pin);
        EXPECT_EQ(pinQualityClassic(pin, c.rules), c.classic) << c.pin;
        EXPECT_EQ(pinQualityNrv(pin, c.rules), c.nrv) << c.pin;
    }
    // A NUL inside the bytes.
    EXPECT_EQ(pinQualityClassic(hex("61 00 21"), {.special = kCharForbidden}), 0U);
}

TEST(PinQuality, LooksAtRunsAndCountsOfBytes) {
    const std::tuple<const char*, PinByteRules, uint32_t, uint32_t> cases[] = {
        {"123456", {.maxSequence = 3}, VXCKF_PIN_MAX_SEQUENCE, VXCKF_PIN_MAX_SEQUENCE},
        {"654321", {.maxSequence = 3}, VXCKF_PIN_MAX_SEQUENCE, VXCKF_PIN_MAX_SEQUENCE},
        {"135", {.maxSequence = 1}, VXCKF_PIN_MAX_SEQUENCE, 0},
        {"123", {.maxSequence = 3}, VXCKF_PIN_MAX_SEQUENCE, 0},
        {"aaaa", {.maxAdjacent = 3}, VXCKF_PIN_MAX_ADJACENT, VXCKF_PIN_MAX_ADJACENT},
        {"aaa", {.maxAdjacent = 3}, VXCKF_PIN_MAX_ADJACENT, 0},
        {"abab", {.oneChrAppear = 2}, VXCKF_PIN_ONE_CHR_APPEAR, 0},
        {"abaca", {.oneChrAppear = 2}, VXCKF_PIN_ONE_CHR_APPEAR, VXCKF_PIN_ONE_CHR_APPEAR},
        {"aaaa", {.maxAdjacent = 3}, VXCKF_PIN_MAX_SEQUENCE, 0},  // not asked
        {"aaaa", {}, VXCKF_PIN_MAX_ADJACENT, 0},                  // no limit
    };
    for (const auto& [pin, rules, mask, expected] : cases) {
        EXPECT_EQ(pinQualityBytes(bytesOf(pin), rules, mask), expected) << pin << " " << mask;
    }
}

}  // namespace
