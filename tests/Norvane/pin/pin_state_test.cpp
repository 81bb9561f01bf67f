/*
 * Runs the driver's role and PIN record functions against a simulated plus card and checks the
 * state they leave in three places: the flags and cached values in ctx->login, the files on the
 * card, and the commands sent to the reader. Tests that change a record on the card log the
 * administrator in first. Where the number of commands matters, clearHistory() comes before the
 * call under test, so that binding the card is not counted. PinRecords is an alias, so both groups
 * of tests share one fixture.
 */
#include <gtest/gtest.h>

#include "Norvane/card/config_formats.h"
#include "Norvane/link/card_files.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_files.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/pin_status.h"
#include "Norvane/pin/role_state.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/clock.h"
#include "support/pin_context.h"

namespace {

const Bytes kUserPin = ascii(sim::kUserPin);

class RoleState : public PinContextTest {
protected:
    void SetUp() override { bind(sim::Variant::plus()); }

    Bytes cached(NrvRole role) {
        // The value is read out of its protected buffer into a Secret. A failed read gives empty
        // bytes, so a match with a value that is not empty also shows that the read worked.
        Secret<64> value;
        if (protBufRead(ctx->login.of(role).cachedValue, value) != VXR_OK) return {};
        return toBytes(value.view());
    }
};

TEST_F(RoleState, CachingAValueSetsTheFlagsThatTheTokenReads) {
    // The flag is set by caching alone: this test has presented no key to the card.
    ASSERT_EQ(nrv_setRolePinCache(*ctx, NrvRole::Admin, true, asBytes("key")), VXR_OK);
    EXPECT_EQ(cached(NrvRole::Admin), ascii("key"));
    EXPECT_TRUE(ctx->login.adminLoggedIn);

    // Dropping the value leaves the login to the code that knows whether it ended.
    ASSERT_EQ(nrv_setRolePinCache(*ctx, NrvRole::Admin, false, {}), VXR_OK);
    EXPECT_FALSE(ctx->login.of(NrvRole::Admin).cachedValue);
    EXPECT_TRUE(ctx->login.adminLoggedIn);

    // The seven roles take the bits 01 to 40, so 80 names no role.
    EXPECT_EQ(nrv_setRolePinCache(*ctx, static_cast<NrvRole>(0x80), true, asBytes("x")), VXR_BAD_ARGUMENT);
}

TEST_F(RoleState, OnlyTheUserHasSessionValuesOnThisCard) {
    // The call is refused before anything is cached for the administrator.
    EXPECT_EQ(nrv_setRoleSessionPin(*ctx, NrvRole::Admin, asBytes("12345678")), CKR_ARGUMENTS_BAD);
    EXPECT_FALSE(ctx->login.of(NrvRole::Admin).cachedValue);

    ASSERT_EQ(nrv_setRoleSessionPin(*ctx, NrvRole::User, asBytes("12345678")), VXR_OK);
    EXPECT_TRUE(ctx->login.msSession);
    // The session value is kept in singleLogonPin with its eight characters; the empty value below
    // clears both the buffer and msSession.
    EXPECT_EQ(protBufSize(ctx->login.singleLogonPin), 8U);
    ASSERT_EQ(nrv_setRoleSessionPin(*ctx, NrvRole::User, {}), VXR_OK);
    EXPECT_FALSE(ctx->login.singleLogonPin);
    EXPECT_FALSE(ctx->login.msSession);
}

TEST_F(RoleState, TheUsersReferenceFollowsTheGlobalPin) {
    EXPECT_EQ(nrv_roleToPinRef(*ctx, NrvRole::User), 0x81);
    ctx->facts.globalPin = true;
    // Only the user's reference moves from 81 to 11 with the global PIN; the administrator's stays
    // 82, and a value that is no role gives FF.
    EXPECT_EQ(nrv_roleToPinRef(*ctx, NrvRole::User), 0x11);
    EXPECT_EQ(nrv_roleToPinRef(*ctx, NrvRole::Admin), 0x82);
    EXPECT_EQ(nrv_roleToPinRef(*ctx, static_cast<NrvRole>(0x80)), 0xFF);
    EXPECT_EQ(nrv_getRolesCount(*ctx), 7U);
}

TEST_F(RoleState, LoggingOutSendsNothingForRolesThatAreNotLoggedIn) {
    reader->clearHistory();
    EXPECT_EQ(nrv_unauthenticateRole(*ctx, NrvRole::User | NrvRole::Role5), VXR_OK);
    // The sum is zero only if each count is, so neither a PIN nor either form of VERIFY went out.
    EXPECT_EQ(presentedPins() + commandCount(kVerify) + commandCount(kVerifyOdd), 0U);
    // The administrator always is.
    EXPECT_EQ(nrv_unauthenticateRole(*ctx, NrvRole::Admin), VXR_OK);
    // 82 is the instruction EXTERNAL AUTHENTICATE. One such command is sent although the
    // administrator had not logged in here.
    EXPECT_EQ(commandCount(0x82), 1U);
}

using PinRecords = RoleState;

TEST_F(PinRecords, TheCacheTimeoutIsNeverWrittenToTheCard) {
    const ScopedSetting timeout("PinCacheTimeout", 600);
    ASSERT_EQ(timeout.result(), VXR_OK);
    NrvPinInfo user;
    ASSERT_EQ(nrv_getPinInfo(*ctx, NrvRole::User, user), VXR_OK);
    // The cache policy comes from the setting, laid over what the card stores: type 1 with 600 as
    // its number.
    EXPECT_EQ(user.cachePolicyType, 1);
    EXPECT_EQ(user.cachePolicyInfo, 600U);

    AllPinInfo all;
    ASSERT_EQ(nrv_getAllPinInfo(*ctx, all), VXR_OK);
    ASSERT_EQ(nrv_LoginRole(*ctx, NrvRole::Admin, view(countingBytes(24, 1))), VXR_OK);
    // The records in all still carry the setting's cache policy, and they are written back whole.
    // The setter therefore has to leave that policy out.
    all[0].purpose = 5;
    all[2].permissions = NrvRole::Role3;  // a role cannot take away who unblocks it
    ASSERT_EQ(nrv_setPinInfo(*ctx, all), VXR_OK);

    AllPinInfo stored;
    // This reads the records as stored, without the setting laid over them; nrv_getPinInfo would
    // show 600 again and prove nothing.
    ASSERT_EQ(nrv_getStoredPinInfo(*ctx, stored), VXR_OK);
    EXPECT_EQ(stored[0].purpose, 5);
    EXPECT_EQ(stored[0].cachePolicyType, 0);
    EXPECT_EQ(stored[0].cachePolicyInfo, 0U);
    EXPECT_EQ(stored[2].permissions, NrvRole::Role3 | NrvRole::Admin);
}

TEST_F(PinRecords, OnlyTheAppletsWritableFieldsAreSent) {
    PinInfoData data;
    ASSERT_EQ(nrv_getPinInfoData(*ctx, NrvRole::User, data), VXR_OK);
    EXPECT_EQ(data.role, NrvRole::User);
    EXPECT_TRUE(has(data.fieldsPresent, PinDataField::Policy));

    reader->clearHistory();
    // fieldsPresent chooses what the setter sends. TriesLeft alone leaves nothing that can be
    // written.
    data.fieldsPresent = PinDataField::TriesLeft;
    EXPECT_EQ(nrv_setPinInfoData(*ctx, NrvRole::User, data), VXR_BAD_DATA);
    // Policy may be written but Security may not, and the pair is refused as a whole instead of
    // being sent in part.
    data.fieldsPresent = PinDataField::Security | PinDataField::Policy;
    EXPECT_EQ(nrv_setPinInfoData(*ctx, NrvRole::User, data), VXR_NOT_SUPPORTED);
    EXPECT_TRUE(reader->commands().empty());
}

TEST_F(PinRecords, TheMustChangeFlagTravelsInThePolicyBlock) {
    // Starts as true, so that false can only come from the call.
    bool mustChange = true;
    ASSERT_EQ(nrv_getMustChangePinRole(*ctx, NrvRole::User, mustChange), VXR_OK);
    EXPECT_FALSE(mustChange);
    ASSERT_EQ(nrv_LoginRole(*ctx, NrvRole::Admin, view(countingBytes(24, 1))), VXR_OK);
    ASSERT_EQ(nrvmd_setMustChangePinRole(*ctx, NrvRole::User, true), VXR_OK);
    ASSERT_EQ(nrv_getMustChangePinRole(*ctx, NrvRole::User, mustChange), VXR_OK);
    EXPECT_TRUE(mustChange);
    // The PIN is the right one, yet the login reports it as expired because the flag is set.
    EXPECT_EQ(login(NrvRole::User, kUserPin), CKR_PIN_EXPIRED);
}

TEST_F(PinRecords, APolicyWithoutComplexityIsWrittenAsNotSet) {
    ASSERT_EQ(nrv_LoginRole(*ctx, NrvRole::Admin, view(countingBytes(24, 1))), VXR_OK);
    PinPolicy policy;
    ASSERT_EQ(nrv_getPinPolicy(*ctx, NrvRole::User, policy), VXR_OK);
    policy.complexity1 = 0;
    policy.minLen = 6;
    ASSERT_EQ(nrv_setPinPolicy(*ctx, NrvRole::User, policy), VXR_OK);
    const Bytes file = reader->card().files.at(0x0004).content;
    // Seven entries of 14 bytes. The user's entry comes first, so byte 1 is its minimum length and
    // byte 6 its complexity1, where 0 in memory is written as FF.
    ASSERT_EQ(file.size(), 98U);
    EXPECT_EQ(file[1], 6);
    EXPECT_EQ(file[6], 0xFF);
    PinPolicy read;
    ASSERT_EQ(nrv_getPinPolicy(*ctx, NrvRole::User, read), VXR_OK);
    EXPECT_EQ(read, policy);
}

TEST_F(PinRecords, APinOutlivesItsPeriodOneSecondAfterTheLastDay) {
    ASSERT_EQ(nrv_LoginRole(*ctx, NrvRole::Admin, view(countingBytes(24, 1))), VXR_OK);
    const int64_t now = std_time();
    // The clock goes on while the card is asked, so the last day's case leaves it a minute.
    for (const auto& [age, valid] : {std::pair{int64_t{86400 - 60}, true}, std::pair{int64_t{86401}, false}}) {
        CardPropertyList list;
        // The first period is the user's, and value is the time at which it began. One day is
        // 86400 seconds: an age of 86340 is still valid, 86401 is not.
        list.periods[0] = {.validityDays = 1, .value = static_cast<uint32_t>(now - age)};
        ASSERT_EQ(nrv_rewritePinFile(*ctx, kFilePropertyList, encodePropertyList(list)), VXR_OK);
        // Starts as the opposite of what is expected, so a call that leaves it alone fails the
        // test.
        bool isValid = !valid;
        ASSERT_EQ(nrv_isPinInValidPeriod(*ctx, NrvRole::User, isValid), VXR_OK);
        EXPECT_EQ(isValid, valid) << age;
        EXPECT_EQ(nrv_getPinMaxAge(*ctx, NrvRole::User), 1U);
    }
    // The loop's second case has left an expired period on the card. The login is refused before
    // the PIN is presented, so no try is spent.
    EXPECT_EQ(login(NrvRole::User, kUserPin), CKR_PIN_EXPIRED);
    EXPECT_EQ(presentedPins(), 0U);

    // Moving the start to the present brings the age back to 0, and the same PIN is accepted
    // again.
    nrv_setPinValidityStartTimeNOW(*ctx, NrvRole::User);
    EXPECT_EQ(nrv_getPinAge(*ctx, NrvRole::User), 0U);
    EXPECT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
}

}  // namespace

namespace {

// A card that is both plus and CC+ answers a bare 6300, and the two ways of asking for the tries call each other.
TEST_F(RoleState, TheAdministratorsTriesAreAskedForAFiniteNumberOfTimes) {
    ctx->facts.isCCplus = true;
    reader->clearHistory();
    uint32_t tries = 0;
    EXPECT_EQ(nrv_getPinRetriesCount(*ctx, NrvRole::Admin, RetryCount::Remaining, tries), VXR_OK);
    EXPECT_EQ(tries, 5U);
    // One EXTERNAL AUTHENTICATE (82) and one GET DATA (CA): each way is tried once, and neither
    // starts the other again.
    EXPECT_EQ(commandCount(0x82), 1U);
    EXPECT_EQ(commandCount(0xCA), 1U);
}

}  // namespace
