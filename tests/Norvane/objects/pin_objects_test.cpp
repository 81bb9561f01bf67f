#include <gtest/gtest.h>

#include "Norvane/fs/file_cache.h"
#include "Norvane/link/card_files.h"
#include "Norvane/objects/feature_objects.h"
#include "Norvane/pin/pin_policy.h"
#include "PROPERTY/settings.h"
#include "pcsc/reader_driver.h"
#include "support/pin_context.h"

namespace {

const Bytes kAdminKey = countingBytes(24, 1);

constexpr NrvObjectHandle policyOf(size_t index) {
    return makeObjectHandle(ObjectClass::PinPolicy, KeySpec::None, static_cast<uint16_t>(index));
}

constexpr NrvObjectHandle configOf(size_t index) {
    return makeObjectHandle(ObjectClass::PinConfig, KeySpec::None, static_cast<uint16_t>(index));
}

class PinObjects : public EachPinCard {
protected:
    uint32_t policyAttr(AttrType type, size_t index = 0) {
        PkcsAttr attr = attrInit(type);
        EXPECT_EQ(nrv_formatReadPinPolicy(*ctx, policyOf(index), attr), VXR_OK);
        EXPECT_EQ(attr.error, VXR_OK) << std::hex << type;
        return attrGetULong(attr);
    }

    uint32_t configAttr(AttrType type, size_t index = 0) {
        PkcsAttr attr = attrInit(type);
        EXPECT_EQ(nrv_formatReadPinConfig(*ctx, configOf(index), attr), VXR_OK);
        EXPECT_EQ(attr.error, VXR_OK) << std::hex << type;
        return attrGetULong(attr);
    }

    VxResult writePolicy(AttrEntries entries, size_t index = 0) {
        PkcsTemplate tmpl;
        EXPECT_EQ(tmplAddGiven(tmpl, entries), VXR_OK);
        written = std::move(tmpl);
        return nrv_formatWritePinPolicy(*ctx, policyOf(index), written);
    }

    VxResult writeConfig(AttrEntries entries, size_t index = 0) {
        PkcsTemplate tmpl;
        EXPECT_EQ(tmplAddGiven(tmpl, entries), VXR_OK);
        written = std::move(tmpl);
        return nrv_formatWritePinConfig(*ctx, configOf(index), written);
    }

    void loginAdmin() { ASSERT_EQ(login(NrvRole::Admin, kAdminKey), VXR_OK); }

    PkcsTemplate written;
};

TEST_P(PinObjects, ThePolicyObjectShowsTheCardsPolicy) {
    PinPolicy policy;
    ASSERT_EQ(nrv_getPinPolicy(*ctx, NrvRole::User, policy), VXR_OK);
    EXPECT_EQ(policyAttr(CKA_CLASS), CKO_HW_FEATURE);
    EXPECT_EQ(policyAttr(CKA_HW_FEATURE_TYPE), VXCKH_PIN_POLICY);
    EXPECT_EQ(policyAttr(VXCKA_PIN_MIN_LEN), policy.minLen);
    EXPECT_EQ(policyAttr(VXCKA_PIN_MAX_LEN), policy.maxLen);
    EXPECT_EQ(policyAttr(VXCKA_PIN_ROLE_ID), CKU_USER);
    EXPECT_EQ(policyAttr(VXCKA_PIN_ROLE_ID, 1), CKU_SO);
    EXPECT_EQ(policyAttr(VXCKA_PIN_MIX_LEVEL), 2U);
    // Digits are allowed on every new card, and the character set decides the rest.
    EXPECT_EQ(policyAttr(VXCKA_PIN_NUMBERS), kRuleAllowed);
    EXPECT_EQ(policyAttr(VXCKA_PIN_ALPHA), nrv_charsetRule(policy, kCharsetLetters));

    PkcsAttr unknown = attrInit(CKA_MODULUS);
    EXPECT_EQ(nrv_formatReadPinPolicy(*ctx, policyOf(0), unknown), VXR_OK);
    EXPECT_EQ(unknown.error, CKR_ATTRIBUTE_TYPE_INVALID);
    PkcsAttr noRole = attrInit(VXCKA_PIN_MIN_LEN);
    EXPECT_EQ(nrv_formatReadPinPolicy(*ctx, policyOf(7), noRole), CKR_OBJECT_HANDLE_INVALID);
}

TEST_P(PinObjects, AWriteOutsideTheRulesChangesNothing) {
    loginAdmin();
    const size_t before = reader->commands().size();
    EXPECT_EQ(writePolicy({{VXCKA_PIN_MIN_LEN, 3}}), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(written[0].error, CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(writePolicy({{VXCKA_PIN_MIN_LEN, 6}, {VXCKA_PIN_HISTORY_SIZE, 11}}), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(writePolicy({{VXCKA_PIN_MIN_LEN, 6}, {VXCKA_PIN_MAX_LEN, 65}}), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(writePolicy({{VXCKA_PIN_MIN_LEN, 6}, {CKA_HW_FEATURE_TYPE, VXCKH_PIN_CONFIG}}),
              CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(policyAttr(VXCKA_PIN_MIN_LEN), 4U);
    const auto commands = reader->commands();
    const auto writes = std::ranges::count_if(commands.begin() + static_cast<ptrdiff_t>(before), commands.end(),
                                              [](const sim::Command& command) { return command.ins == 0xD6; });
    EXPECT_EQ(writes, 0);
}

TEST_P(PinObjects, AWrittenPolicyIsTheCardsAndTheOtherRolesKeepTheirs) {
    const sim::CardImage before = reader->card();
    loginAdmin();
    const VxResult result = writePolicy({{CKA_CLASS, CKO_HW_FEATURE},
                                         {VXCKA_PIN_MIN_LEN, 6},
                                         {VXCKA_PIN_HISTORY_SIZE, 3},
                                         {VXCKA_PIN_UPPER_CASE, kRuleRequired},
                                         {VXCKA_PIN_MAX_ADJACENT, 1},
                                         {VXCKA_PIN_ROLE_ID, CKU_USER}});
    if (ctx->facts.isCC) {
        // Its policy is the certified one.
        EXPECT_EQ(result, CKR_ATTRIBUTE_READ_ONLY);
        EXPECT_EQ(reader->card().pins, before.pins);
        return;
    }
    ASSERT_EQ(result, VXR_OK);
    EXPECT_EQ(policyAttr(VXCKA_PIN_MIN_LEN), 6U);
    EXPECT_EQ(policyAttr(VXCKA_PIN_HISTORY_SIZE), 3U);
    EXPECT_EQ(policyAttr(VXCKA_PIN_UPPER_CASE), kRuleRequired);
    EXPECT_EQ(policyAttr(VXCKA_PIN_MAX_ADJACENT), 1U);

    const sim::CardImage after = reader->card();
    const sim::PinPolicy& user = after.pins.at(sim::kUser).policy;
    EXPECT_EQ(user.minLength, 6);
    EXPECT_EQ(user.historySize, 3);
    EXPECT_EQ(user.mandatoryClasses & kCharsetUpper, kCharsetUpper);
    EXPECT_FALSE(user.adjacentAllowed);
    for (const auto& [role, pin] : before.pins) {
        if (role != sim::kUser) EXPECT_EQ(after.pins.at(role).policy, pin.policy) << int(role);
    }
}

TEST_P(PinObjects, TheValidityPeriodsLiveInTheCardPropertyList) {
    if (ctx->facts.isCC) GTEST_SKIP() << "the certified policy cannot change";
    loginAdmin();
    ASSERT_EQ(writePolicy({{VXCKA_PIN_MAX_AGE, 60}, {VXCKA_PIN_WARN_PERIOD, 7}}), VXR_OK);
    EXPECT_EQ(policyAttr(VXCKA_PIN_MAX_AGE), 60U);
    EXPECT_EQ(policyAttr(VXCKA_PIN_WARN_PERIOD), 7U);
    // The user's entry: two bytes of days first; the warnings follow the seven entries.
    const Bytes validity = reader->card().files.at(sim::ef::kPinValidity).content;
    EXPECT_EQ(Bytes(validity.begin(), validity.begin() + 2), hex("00 3C"));
    EXPECT_EQ(validity[43], 7);
    EXPECT_EQ(policyAttr(VXCKA_PIN_MAX_AGE, 2), 0U);  // another role's stays
    EXPECT_EQ(writePolicy({{VXCKA_PIN_WARN_PERIOD, 256}}), CKR_ATTRIBUTE_VALUE_INVALID);
}

// A property list that the card could not hand over is not one of periods of 0 days.
TEST_P(PinObjects, APeriodThatCouldNotBeReadIsNoPeriod) {
    constexpr uint8_t kSelect = 0xA4;
    for (const AttrType type : {VXCKA_PIN_MAX_AGE, VXCKA_PIN_WARN_PERIOD}) {
        EXPECT_EQ(policyAttr(type), 0U);
        nrv_dropCachedFileData(*ctx, kFilePropertyList);
        reader->inject({.kind = sim::Fault::Kind::TransportError, .ins = kSelect});
        PkcsAttr attr = attrInit(type);
        EXPECT_TRUE(isTransportFailure(nrv_formatReadPinPolicy(*ctx, policyOf(0), attr))) << std::hex << type;
        reader->clearFaults();
    }
}

TEST_P(PinObjects, OnlyTheAdministratorWritesAPolicy) {
    EXPECT_NE(writePolicy({{VXCKA_PIN_MIN_LEN, 6}}), VXR_OK);
    EXPECT_EQ(policyAttr(VXCKA_PIN_MIN_LEN), 4U);
}

TEST_P(PinObjects, TheConfigurationObjectShowsTheRolesRecord) {
    EXPECT_EQ(configAttr(CKA_HW_FEATURE_TYPE), VXCKH_PIN_CONFIG);
    EXPECT_EQ(configAttr(VXCKA_PIN_ROLE_ID, 2), VXCKU_ROLE_3);
    EXPECT_EQ(configAttr(VXCKA_PIN_TYPE, 1), valueOf(PinType::ChallengeResponse));
    EXPECT_EQ(configAttr(VXCKA_PIN_RETRY), 5U);
    EXPECT_EQ(configAttr(VXCKA_PIN_RETRY_MAX_LIMIT, 1), 5U);
    EXPECT_EQ(configAttr(VXCKA_PIN_LINK), kNoUserType);

    PkcsAttr name = attrInit(VXCKA_PIN_DESCRIPTION);
    EXPECT_EQ(nrv_formatReadPinConfig(*ctx, configOf(1), name), VXR_OK);
    EXPECT_EQ(toBytes(name.value.view()), ascii("Administrator"));

    // The user may change the user's PIN, and the administrator unblock it.
    PkcsAttr owners = attrInit(VXCKA_PIN_OWNERS);
    EXPECT_EQ(nrv_formatReadPinConfig(*ctx, configOf(0), owners), VXR_OK);
    EXPECT_EQ(toBytes(owners.value.view()), hex("01000000 00000000"));
}

TEST_P(PinObjects, TheConfigurationTakesItsBoundsAndTheCacheSetting) {
    loginAdmin();
    EXPECT_EQ(writeConfig({{VXCKA_PIN_PURPOSE, 7}}), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(writeConfig({{VXCKA_PIN_NAME, "name"}}), VXR_OK);  // that is the engine's own
    EXPECT_EQ(writeConfig({{VXCKA_PIN_SSO, 1}}), CKR_ATTRIBUTE_TYPE_INVALID);

    ASSERT_EQ(writeConfig({{VXCKA_PIN_CACHE, 2}, {VXCKA_PIN_CACHE_INFO, 600}}), VXR_OK);
    EXPECT_EQ(configAttr(VXCKA_PIN_CACHE), 2U);
    EXPECT_EQ(configAttr(VXCKA_PIN_CACHE_INFO), 600U);

    const ScopedSetting timeout("PinCacheTimeout", 30);
    EXPECT_EQ(configAttr(VXCKA_PIN_CACHE_INFO), 30U);
    EXPECT_EQ(writeConfig({{VXCKA_PIN_CACHE, 2}}), VXR_OK);
    EXPECT_EQ(writeConfig({{VXCKA_PIN_CACHE, 1}}), CKR_ATTRIBUTE_READ_ONLY);
}

TEST_P(PinObjects, EachRoleHasItsObjects) {
    Vector<NrvObjectHandle> handles;
    ASSERT_EQ(nrv_listPinPolicyObjects(*ctx, handles), VXR_OK);
    const size_t roles = GetParam() == std::string_view("virtual") ? 2 : 7;
    ASSERT_EQ(handles.size(), roles);
    EXPECT_EQ(handles[roles - 1], NrvObjectHandle{0x8B000000U + static_cast<uint32_t>(roles - 1)});
    ASSERT_EQ(nrv_listPinConfigObjects(*ctx, handles), VXR_OK);
    EXPECT_EQ(handles[roles], NrvObjectHandle{0x8A000000U});
}

INSTANTIATE_TEST_SUITE_P(, PinObjects, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

TEST(PinCharsetRule, ReadsAndSetsOneClass) {
    PinPolicy policy = {.charset = 0x03, .mandatoryCharset = 0x02};
    EXPECT_EQ(nrv_charsetRule(policy, kCharsetDigits), kRuleAllowed);
    EXPECT_EQ(nrv_charsetRule(policy, kCharsetUpper), kRuleRequired);
    EXPECT_EQ(nrv_charsetRule(policy, kCharsetLower), kRuleForbidden);
    nrv_setCharsetRule(policy, kCharsetLower, kRuleRequired);
    nrv_setCharsetRule(policy, kCharsetUpper, kRuleAllowed);
    nrv_setCharsetRule(policy, kCharsetDigits, kRuleForbidden);
    nrv_setCharsetRule(policy, kCharsetSpecial, 7);
    EXPECT_EQ(policy.charset, 0x06);
    EXPECT_EQ(policy.mandatoryCharset, 0x04);
}

}  // namespace
