#include <gtest/gtest.h>

#include <ctime>

#include "Norvane/fs/file_cache.h"
#include "Norvane/link/card_files.h"
#include "Norvane/objects/pin_evaluation.h"
#include "support/pin_context.h"

namespace {

using enum PinPolicyStatus;

constexpr uint32_t kDay = 86400;

class PinExpiry : public PinContextTest {
protected:
    // The user's present PIN was set so many days ago.
    void setUserPinAge(uint32_t days) {
        const auto start = static_cast<uint32_t>(std::time(nullptr)) - days * kDay;
        reader->edit([start](sim::CardImage& card) {
            // The user's entry comes first: two bytes of validity in days, then four of the start time.
            Bytes& validity = card.files.at(sim::ef::kPinValidity).content;
            for (int i = 0; i < 4; ++i) validity[2 + i] = static_cast<uint8_t>(start >> (24 - 8 * i));
        });
        nrv_dropCachedFileData(*ctx, kFilePropertyList);
    }

    void bindAged(const sim::Variant& variant, uint32_t days) {
        bind(variant);
        setUserPinAge(days);
    }

    // Judges a PIN for the user under a validity of 90 days with a warning of 10.
    PinPolicyStatus judge(std::string_view pin, uint32_t* score = nullptr) {
        PinPolicyStatus flags = None;
        EXPECT_EQ(nrv_evaluatePinRole(*ctx, CKU_USER, {.maxAge = 90, .warnPeriod = 10}, asBytes(pin), flags, score),
                  VXR_OK);
        return flags;
    }
};

class EachCardsPinExpiry : public PinExpiry, public testing::WithParamInterface<const char*> {};

TEST_P(EachCardsPinExpiry, ThePresentPinExpiresAfterItsPeriodAndWarnsBefore) {
    const std::pair<uint32_t, PinPolicyStatus> cases[] = {
        {10, None}, {79, None}, {80, ExpiresSoon}, {89, ExpiresSoon}, {90, Expired}, {400, Expired},
    };
    for (const auto& [days, expected] : cases) {
        bindAged(sim::Variant::named(GetParam()), days);
        EXPECT_EQ(judge("13572468"), expected) << days;
    }
}

INSTANTIATE_TEST_SUITE_P(, EachCardsPinExpiry, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

TEST_F(PinExpiry, TheCandidateIsJudgedByTheCardsPolicy) {
    bindAged(sim::Variant::plus(), 0);
    // The new card's user policy: four to sixteen characters of any class.
    uint32_t score = 0;
    EXPECT_EQ(judge("135", &score), TooShort);
    EXPECT_EQ(score, 75U);
    EXPECT_EQ(judge("13572468135724681"), TooLong);
    EXPECT_EQ(judge("Abc!\xC3\xA9"), None);
}

TEST_F(PinExpiry, APinThatMustBeChangedSaysSo) {
    sim::Variant variant = sim::Variant::plus();
    variant.userPinMustChange = true;
    bindAged(variant, 0);
    EXPECT_EQ(judge("13572468"), MustChange);
}

}  // namespace
