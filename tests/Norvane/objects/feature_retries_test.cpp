#include "Norvane/pin/feature_retries.h"

#include <gtest/gtest.h>

#include "Norvane/pin/pin_context.h"

namespace {

const Bytes kUserPin = ascii(sim::kUserPin);
const Bytes kWrongPin = ascii("13572468");

class FeatureRetries : public EachPinCard {
protected:
    uint32_t tries(bool admin, RetryCount which) {
        uint32_t count = 12345;
        EXPECT_EQ(nrv_formatGetPINRetries(*ctx, admin, which, count), VXR_OK);
        return count;
    }

    uint32_t roleTries(NrvRole role, RetryCount which) {
        uint32_t count = 12345;
        EXPECT_EQ(nrv_formatGetRolePINRetries(*ctx, role, which, count), VXR_OK);
        return count;
    }
};

TEST_P(FeatureRetries, OneWrongPinCostsTheUserOneTry) {
    EXPECT_EQ(tries(false, RetryCount::Remaining), 5U);
    EXPECT_EQ(tries(false, RetryCount::Maximum), 5U);
    ASSERT_EQ(login(NrvRole::User, kWrongPin), CKR_PIN_INCORRECT);
    uint32_t confirmed = 0;
    EXPECT_EQ(nrv_getConfirmedPINRetries(*ctx, false, confirmed), VXR_OK);
    EXPECT_EQ(confirmed, 4U);
    EXPECT_EQ(tries(false, RetryCount::Maximum), 5U);
    EXPECT_EQ(tries(true, RetryCount::Maximum), 5U);
}

TEST_P(FeatureRetries, ABlockedPinIsConfirmedWithTheCard) {
    blockPin(NrvRole::User, kUserPin);
    uint32_t count = 99;
    EXPECT_EQ(nrv_refreshUserPinRetries(*ctx, count), VXR_OK);
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(roleTries(NrvRole::User, RetryCount::Remaining), 0U);
}

TEST_P(FeatureRetries, WhatNamesNoRoleHasNoTries) {
    uint32_t count = 99;
    EXPECT_EQ(nrv_formatGetRolePINRetries(*ctx, NrvRole::Role3 | NrvRole::User, RetryCount::Remaining, count),
              CKR_ARGUMENTS_BAD);
    EXPECT_EQ(count, 0U);
}

// The user's count may be that of a role linked with it, so a link file that cannot be read leaves it unknown.
TEST_F(PinContextTest, ALinkFileThatCannotBeReadGivesNoCount) {
    bind(sim::Variant::cc());
    for (VxCache* cache : {&ctx->publicCache, &ctx->privateCache}) {
        vxCacheFree(*cache);
        vxCacheInit(*cache, cache == &ctx->publicCache ? CacheKind::Public : CacheKind::Private, ctx->serial);
    }
    newCall();
    reader->inject({.kind = sim::Fault::Kind::TransportError});
    uint32_t count = 99;
    EXPECT_NE(nrv_formatGetPINRetries(*ctx, false, RetryCount::Remaining, count), VXR_OK);
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(nrv_formatGetPINRetries(*ctx, false, RetryCount::Remaining, count), VXR_OK);
    EXPECT_EQ(count, 5U);
}

INSTANTIATE_TEST_SUITE_P(, FeatureRetries, testing::Values("plus", "plus-sm", "cc", "virtual"), pinCardName);

}  // namespace
