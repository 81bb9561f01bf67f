#include <gtest/gtest.h>

#include <set>

#include "PKCS11/token/pin_policy_object.h"
#include "PKCS11/token/pin_quality.h"
#include "PKCS11/token/pkcs_handle.h"
#include "PKCS11/token/token_single_logon.h"
#include "PROPERTY/settings.h"
#include "support/attach.h"
#include "support/bytes.h"
#include "support/service.h"

namespace {

ByteView pinOf(std::string_view text) {
    return asBytes(text);
}

// A token without a card: its PIN policy is the one of the settings.
class ProxyPolicy : public AttachedTest {
protected:
    OwnedToken token = tokenCreate();

    PkcsObject& adminProxy() {
        PkcsObject* proxy = obCreate(*token, NrvObjectHandle::None);
        EXPECT_NE(proxy, nullptr);
        proxy->featureType = VXCKH_PIN_POLICY;
        EXPECT_EQ(tmplAdd(proxy->cache, {{VXCKA_PIN_ROLE_ID, CKU_SO}}), VXR_OK);
        return *proxy;
    }

    std::vector<uint32_t> find(AttrEntries entries, bool given = false) {
        PkcsTemplate tmpl;
        EXPECT_EQ(given ? tmplAddGiven(tmpl, entries) : tmplAdd(tmpl, entries), VXR_OK);
        Vector<uint32_t> handles;
        EXPECT_EQ(obFind(*token, tmpl, handles), VXR_OK);
        return {handles.begin(), handles.end()};
    }
};

TEST(PkcsHandle, HandlesHave28BitsAndLiveUntilFreed) {
    attachDriver();
    std::set<uint32_t> handles;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t handle = pkcsHandleNew();
        ASSERT_NE(handle, 0U);
        EXPECT_LE(handle, kPkcsHandleMask);
        EXPECT_TRUE(handles.insert(handle).second);
    }
    for (const uint32_t handle : handles) EXPECT_TRUE(pkcsHandleFind(handle));
    for (const uint32_t handle : handles) pkcsHandleFree(handle);
    for (const uint32_t handle : handles) EXPECT_FALSE(pkcsHandleFind(handle));
    EXPECT_FALSE(pkcsHandleFind(0));
}

TEST_F(ProxyPolicy, TheSettingsDefaultsWantEightCharactersOfThreeKinds) {
    EXPECT_EQ(checkPinQuality(*token, pinOf("abc"), VXCKF_PIN_MIN_LEN | VXCKF_PIN_MIX_CHARS),
              VXCKF_PIN_MIN_LEN | VXCKF_PIN_MIX_CHARS);
    EXPECT_EQ(checkPinQuality(*token, pinOf("Abcdef12"), VXCKF_PIN_MIN_LEN | VXCKF_PIN_MIX_CHARS), 0U);
    EXPECT_EQ(checkPinQuality(*token, pinOf("abc"), 0), 0U);
    // The default allows twenty characters, counted as characters rather than bytes.
    EXPECT_EQ(checkPinQuality(*token,
                              pinOf("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3"
                                    "\xA9\xC3\xA9\xC3\xA9"),
                              VXCKF_PIN_MAX_LEN | VXCKF_PIN_MIN_LEN),
              0U);
    EXPECT_EQ(checkPinQuality(*token, pinOf("123456789012345678901"), VXCKF_PIN_MAX_LEN), VXCKF_PIN_MAX_LEN);
}

TEST_F(ProxyPolicy, TheUserFormFollowsTheSettings) {
    const ScopedSetting minLen("pqMinLen", 2);
    const ScopedSetting upper("pqUpperCase", kCharRequired);
    const ScopedSetting repeated("pqMaxRepeated", 2);
    const ScopedSetting mix("pqMixChars", 0);
    PkcsObject* policy = obGetPinPolicy(*token);
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(obGetAttrULong(policy, VXCKA_PIN_MIN_LEN), 4U);  // however low the setting
    EXPECT_EQ(obGetAttrULong(policy, VXCKA_PIN_PROXY), 1U);
    EXPECT_EQ(checkPinQuality(*token, pinOf("aaab"), VXCKF_PIN_MIN_LEN | VXCKF_PIN_MIX_CHARS),
              VXCKF_PIN_MAX_REPEATED | VXCKF_PIN_ENFORCE_UPPER_CASE);
    EXPECT_EQ(checkPinQuality(*token, pinOf("aabC"), VXCKF_PIN_MIN_LEN | VXCKF_PIN_MIX_CHARS), 0U);
}

TEST_F(ProxyPolicy, TheAdministratorsFormHasFixedValues) {
    const ScopedSetting minLen("pqMinLen", 2);
    PkcsObject& proxy = adminProxy();
    EXPECT_EQ(obGetPinPolicy(*token), &proxy);
    EXPECT_EQ(obGetAttrULong(&proxy, VXCKA_PIN_MIN_LEN), 8U);
    EXPECT_EQ(obGetAttrULong(&proxy, VXCKA_PIN_ROLE_ID), CKU_SO);
    // Its maximum length is 0, which every PIN exceeds.
    EXPECT_EQ(checkPinQuality(*token, pinOf("1"), VXCKF_PIN_MAX_LEN), VXCKF_PIN_MAX_LEN);
}

TEST_F(ProxyPolicy, AnswersATemplateFromTheRecordAndTheProxy) {
    PkcsObject* policy = obGetPinPolicy(*token);
    PkcsTemplate tmpl;
    ASSERT_EQ(tmplAddQueries(tmpl, {CKA_CLASS, CKA_HW_FEATURE_TYPE, VXCKA_PIN_MIX_LEVEL, VXCKA_OWNER}), VXR_OK);
    ASSERT_EQ(obGetAttributes(policy, tmpl), VXR_OK);
    EXPECT_EQ(attrGetULong(*tmplFind(tmpl, CKA_CLASS)), CKO_HW_FEATURE);
    EXPECT_EQ(attrGetULong(*tmplFind(tmpl, CKA_HW_FEATURE_TYPE)), VXCKH_PIN_POLICY);
    EXPECT_EQ(attrGetULong(*tmplFind(tmpl, VXCKA_PIN_MIX_LEVEL)), 3U);
    EXPECT_EQ(attrGetULong(*tmplFind(tmpl, VXCKA_OWNER)), 0xFFFFFFFFU);

    PkcsTemplate unknown;
    ASSERT_EQ(tmplAddQueries(unknown, {VXCKA_PIN_MIN_LEN, CKA_MODULUS}), VXR_OK);
    EXPECT_EQ(obGetAttributes(policy, unknown), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(unknown[0].error, VXR_OK);
    EXPECT_EQ(unknown[1].length, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(obGetAttributes(nullptr, unknown), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(ProxyPolicy, ASearchGetsOneProxyForTheUserOnly) {
    const std::vector<uint32_t> first = find({{CKA_CLASS, CKO_HW_FEATURE}, {CKA_HW_FEATURE_TYPE, VXCKH_PIN_POLICY}});
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(find({{CKA_CLASS, CKO_HW_FEATURE}, {CKA_HW_FEATURE_TYPE, VXCKH_PIN_POLICY}}), first);
    EXPECT_EQ(
        find({{CKA_CLASS, CKO_HW_FEATURE}, {CKA_HW_FEATURE_TYPE, VXCKH_PIN_POLICY}, {VXCKA_PIN_ROLE_ID, CKU_USER}},
             true),
        first);
    // The administrator's form needs a token that has an administrator; another role has none.
    EXPECT_TRUE(
        find({{CKA_CLASS, CKO_HW_FEATURE}, {CKA_HW_FEATURE_TYPE, VXCKH_PIN_POLICY}, {VXCKA_PIN_ROLE_ID, CKU_SO}}, true)
            .empty());
    EXPECT_TRUE(
        find({{CKA_CLASS, CKO_HW_FEATURE}, {CKA_HW_FEATURE_TYPE, VXCKH_PIN_POLICY}, {VXCKA_PIN_ROLE_ID, VXCKU_ROLE_5}},
             true)
            .empty());
    // Without a card there is nothing else to find.
    EXPECT_TRUE(find({{CKA_CLASS, CKO_PRIVATE_KEY}}).empty());

    PkcsObject* proxy = obFindByHandle(*token, first[0]);
    ASSERT_NE(proxy, nullptr);
    obFree(proxy);
    EXPECT_FALSE(pkcsHandleFind(first[0]));
    EXPECT_EQ(obFindByHandle(*token, first[0]), nullptr);
}

TEST(TokenSingleLogon, KeepsThePinUnderTheTokensReaderName) {
    attachDriver();
    const ScopedSetting on("SingleLogon", 1);
    const NotElevated notElevated;
    TestService service;
    OwnedToken token = tokenCreate();
    ASSERT_TRUE(token->slot.uniqueName.assign("Reader 0 #1"));

    EXPECT_EQ(tokenSingleLogonSetPin(*token, pinOf("24681357")), VXR_OK);
    EXPECT_EQ(service.slot("Reader 0 #1").pin, ascii("24681357"));
    SingleLogonPin pin;
    EXPECT_EQ(tokenSingleLogonGetPin(*token, pin), VXR_OK);
    EXPECT_EQ(asText(pin), "24681357");
    EXPECT_EQ(tokenSingleLogonClearPin(*token), VXR_OK);
    EXPECT_EQ(service.slot("Reader 0 #1").pin, Bytes{});
}

}  // namespace
