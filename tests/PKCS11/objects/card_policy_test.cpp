#include <gtest/gtest.h>

#include <ctime>

#include "PKCS11/token/pin_policy_object.h"
#include "PKCS11/token/pin_quality.h"
#include "support/engine_test.h"

namespace {

constexpr uint32_t kDay = 86400;
constexpr uint32_t kLength = VXCKF_PIN_MIN_LEN | VXCKF_PIN_MAX_LEN;
constexpr uint32_t kAges = VXCKF_PIN_MAX_AGE | VXCKF_PIN_WARN_PERIOD;

// A card whose user PIN is valid for so many days, and was set so many days ago.
sim::CardImage cardWithUserPin(uint16_t validDays, uint32_t daysAgo, uint8_t warnDays = 0) {
    sim::CardImage card = sim::personalise(sim::Variant::plus());
    const auto start = static_cast<uint32_t>(std::time(nullptr)) - daysAgo * kDay;
    // Six bytes a role, the user's first: the validity in days, then the start time. The warnings follow all seven.
    Bytes& validity = card.files.at(sim::ef::kPinValidity).content;
    validity[0] = static_cast<uint8_t>(validDays >> 8);
    validity[1] = static_cast<uint8_t>(validDays);
    for (int i = 0; i < 4; ++i) validity[2 + i] = static_cast<uint8_t>(start >> (24 - 8 * i));
    validity[43] = warnDays;
    return card;
}

class CardPolicy : public EngineTest {
protected:
    uint32_t quality(std::string_view pin, uint32_t mask) {
        uint32_t violations = 0xDEAD;
        EXPECT_EQ(inFrame([&](Token& token) {
                      violations = checkPinQuality(token, asBytes(pin), mask);
                      return VXR_OK;
                  }),
                  VXR_OK);
        return violations;
    }
};

TEST_F(CardPolicy, TheTokenLayerJudgesByTheCardsOwnPolicy) {
    // The settings would want eight characters; the card's user policy wants four to sixteen.
    bind(cardWithUserPin(0, 0));
    EXPECT_EQ(quality("1357", kLength), 0U);
    EXPECT_EQ(quality("135", kLength), VXCKF_PIN_MIN_LEN);
    EXPECT_EQ(quality("13572468135724681", kLength), VXCKF_PIN_MAX_LEN);
    uint32_t minLen = 0;
    ASSERT_EQ(inFrame([&](Token& token) {
                  PkcsObject* policy = obGetPinPolicy(token);
                  minLen = obGetAttrULong(policy, VXCKA_PIN_MIN_LEN);
                  return policy != nullptr && policy->featureType == 0 ? VXR_OK : VXR_NOT_FOUND;
              }),
              VXR_OK);
    EXPECT_EQ(minLen, 4U);
}

TEST_F(CardPolicy, ThePresentPinExpiresByTheCardsPeriod) {
    const std::tuple<uint16_t, uint32_t, uint8_t, uint32_t> cases[] = {
        {0, 500, 0, 0},                       // no period, no expiry
        {90, 10, 0, 0},                       //
        {90, 90, 0, VXCKF_PIN_MAX_AGE},       //
        {90, 85, 10, VXCKF_PIN_WARN_PERIOD},  // inside the warning
        {90, 79, 10, 0},                      // before it
        {90, 85, 100, 0},                     // a warning longer than the period is none
    };
    for (const auto& [validDays, daysAgo, warnDays, expected] : cases) {
        bind(cardWithUserPin(validDays, daysAgo, warnDays));
        EXPECT_EQ(quality("13572468", kAges), expected) << validDays << " " << daysAgo << " " << int(warnDays);
    }
}

TEST_F(CardPolicy, AnEvaluationTakesTheAgesFromThePolicyObject) {
    bind(cardWithUserPin(30, 31));
    PinPolicyStatus flags = PinPolicyStatus::None;
    ASSERT_EQ(
        inFrame([&](Token& token) { return obEvaluatePin(token, nullptr, asBytes(std::string_view("135")), flags); }),
        VXR_OK);
    EXPECT_EQ(flags, PinPolicyStatus::Expired | PinPolicyStatus::TooShort);
}

}  // namespace
