// What linked PINs change in the card's objects: the unlock object, the login of a key, and the listing per role.
#include <gtest/gtest.h>

#include "Norvane/objects/container_objects.h"
#include "Norvane/objects/object_view.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_context.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "data/constants.h"
#include "support/sandbox.h"

namespace {

const Bytes kFactoryKey = countingBytes(24, 1);
const Bytes kAdminPin = ascii("Quillon-Admin-1");
const Bytes kLinkedPin = ascii("86420135");

class LinkedObjects : public PinContextTest {
protected:
    void SetUp() override {
        sim::Variant cc = sim::Variant::cc();
        cc.containers = {{.index = 0, .spec = sim::KeySpec::RsaSignature}, {.index = 1}};
        bind(cc);
    }

    void linkBothPairs(const Bytes& adminPin) {
        ASSERT_EQ(login(NrvRole::Admin, kFactoryKey), VXR_OK);
        ASSERT_EQ(login(NrvRole::Role4, ascii(sim::kPuk)), VXR_OK);
        ASSERT_EQ(nrv_pinLinkRoles(*ctx, {.source = NrvRole::Admin, .target = NrvRole::Role4}, view(adminPin)), VXR_OK);
        ASSERT_EQ(login(NrvRole::User, ascii(sim::kUserPin)), VXR_OK);
        ASSERT_EQ(login(NrvRole::Role3, ascii(sim::kSignaturePin)), VXR_OK);
        ASSERT_EQ(nrv_pinLinkRoles(*ctx, {.source = NrvRole::Role3, .target = NrvRole::User}, view(kLinkedPin)),
                  VXR_OK);
        ASSERT_EQ(nrv_Logout(*ctx, kNoUserType), VXR_OK);
        newCall();
    }

    // The administrator's link as it is left by a link that was interrupted.
    void interruptAdminLink() {
        PinLinkConfig config;
        ASSERT_EQ(nrv_pinLinkGetConfig(*ctx, config), VXR_OK);
        for (PinLink& link : config.links) {
            if (link.targetRole == NrvRole::Role4) link.state = PinLinkState::Linking;
        }
        ASSERT_EQ(nrv_authenticateRole(*ctx, NrvRole::User, view(kLinkedPin)), VXR_OK);
        ASSERT_EQ(nrv_pinLinkSetConfig(*ctx, config), VXR_OK);
        (void)nrv_LogoutRole(*ctx, NrvRole::All);
        newCall();
    }

    bool listsUnlockObject() {
        PkcsTemplate tmpl;
        EXPECT_EQ(tmplAdd(tmpl, {{CKA_CLASS, CKO_HW_FEATURE}, {CKA_HW_FEATURE_TYPE, VXCKH_UNLOCK}}), VXR_OK);
        Vector<NrvObjectHandle> handles;
        EXPECT_EQ(nrv_formatFindObjects(*ctx, tmpl, handles), VXR_OK);
        EXPECT_LE(handles.size(), 1U);
        return handles.size() == 1 && handles[0] == NrvObjectHandle::Unlock;
    }

    UserType keyRole(ContainerIndex index, KeySpec spec) {
        UserType userType = kNoUserType;
        EXPECT_EQ(nrv_getKeyRoleID(*ctx, makeObjectHandle(ObjectClass::RsaPrivateKey, spec, index), userType), VXR_OK);
        return userType;
    }
};

// The administrator's response unblocks the user's PIN unless the link still derives the factory's values, or is
// broken.
TEST_F(LinkedObjects, TheUnlockObjectIsThereWhileTheResponseCanUnblock) {
    EXPECT_TRUE(listsUnlockObject());
    linkBothPairs(kAdminPin);
    EXPECT_TRUE(listsUnlockObject());
    interruptAdminLink();
    EXPECT_FALSE(listsUnlockObject());
}

TEST_F(LinkedObjects, ALinkThatKeepsTheFactorysValuesOffersNoUnlock) {
    linkBothPairs(kFactoryKey);
    EXPECT_FALSE(listsUnlockObject());
}

// The signature key's own PIN is the user's once the two are linked; the user's keys stay the user's.
TEST_F(LinkedObjects, AKeyOfARoleLinkedWithTheUserLogsInAsTheUser) {
    EXPECT_EQ(keyRole(0, KeySpec::RsaSignature), VXCKU_ROLE_3);
    EXPECT_EQ(keyRole(1, KeySpec::RsaExchange), CKU_USER);
    linkBothPairs(kAdminPin);
    EXPECT_EQ(keyRole(0, KeySpec::RsaSignature), CKU_USER);
    EXPECT_EQ(keyRole(1, KeySpec::RsaExchange), CKU_USER);
    // The user's link alone is enough, without the administrator's.
    ASSERT_EQ(nrv_authenticateRole(*ctx, NrvRole::User, view(kLinkedPin)), VXR_OK);
    ASSERT_EQ(nrv_pinLinkClearTarget(*ctx, NrvRole::Role4), VXR_OK);
    EXPECT_EQ(keyRole(0, KeySpec::RsaSignature), CKU_USER);
}

// In linked mode one login serves both roles, so that a listing per role would hide half of the holder's objects.
TEST_F(LinkedObjects, LinkedPinsTurnTheListingPerRoleOff) {
    setRegistryDword(HKEY_LOCAL_MACHINE, R"(SOFTWARE\Policies\Quillon\Authentication\KVL\General)", "MultiSlotSupport",
                     1);
    detachDriver();
    attachDriver();
    EXPECT_TRUE(nrv_isMultiSlot(*ctx));
    linkBothPairs(kAdminPin);
    EXPECT_FALSE(nrv_isMultiSlot(*ctx));
    // A link file without the administrator's link links nothing.
    ASSERT_EQ(nrv_authenticateRole(*ctx, NrvRole::User, view(kLinkedPin)), VXR_OK);
    ASSERT_EQ(nrv_pinLinkClearTarget(*ctx, NrvRole::Role4), VXR_OK);
    EXPECT_TRUE(nrv_isMultiSlot(*ctx));
}

}  // namespace
