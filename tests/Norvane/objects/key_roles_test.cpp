// Which PIN guards a container's key: the one that a new key will need, and the one that a key's own login asks for.
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/objects/container_objects.h"
#include "Norvane/objects/enrolled_card.h"
#include "Norvane/pin/login_query.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/token_login.h"

namespace {

using KeyRoles = EnrolledCard;
using StaticKeyRoles = EnrolledCard;

// A CC card keeps its signature keys under the signature PIN as well as the user's.
TEST_P(StaticKeyRoles, ANewKeyOfACCCardNeedsThePinOfItsStaticKey) {
    const Bytes modulus(256, 0xC5);
    const auto typesFor = [&](bool signatureOnly) {
        LoginUserTypes types;
        PkcsTemplate privateKey;
        const VxResult result = inFrame([&](Token& token) {
            VX_TRY(tmplAdd(privateKey, {{CKA_CLASS, CKO_PRIVATE_KEY},
                                        {CKA_MODULUS, ByteView(modulus)},
                                        {CKA_DECRYPT, signatureOnly ? 0U : 1U},
                                        {CKA_UNWRAP, signatureOnly ? 0U : 1U}}));
            return nrv_getOperationLoginRole(token, KeyOperation::Import, privateKey, PkcsTemplate{}, types);
        });
        EXPECT_EQ(result, VXR_OK);
        return std::vector<UserType>(types.begin(), types.end());
    };
    EXPECT_EQ(typesFor(true), (std::vector<UserType>{CKU_USER, VXCKU_ROLE_3}));
    EXPECT_EQ(typesFor(false), std::vector<UserType>{CKU_USER});
}

// Apart by their roles, a role's keys join the ones asked for only while neither that role nor the user has a PIN.
TEST_P(StaticKeyRoles, RolesApartShowEachTheirOwnKeys) {
    enrol(0, kExchange, "the-users");
    ASSERT_EQ(provider->generateKey(1, kSignature, 2048, sim::kSignatureRole), kOk);
    const auto listed = [&](UserType userType) {
        Vector<NrvObjectHandle> handles;
        EXPECT_EQ(inFrame([&](Token& token) {
                      PkcsTemplate tmpl;
                      VX_TRY(tmplAdd(tmpl, {{VXCKA_PIN_ROLE_ID, userType}}));
                      return nrv_formatListContainers(token, tmpl, ObjectClass::RsaPrivateKey, handles, true);
                  }),
                  VXR_OK);
        std::vector<uint32_t> values;
        for (const NrvObjectHandle handle : handles) values.push_back(valueOf(handle));
        return values;
    };
    EXPECT_EQ(listed(CKU_USER), std::vector<uint32_t>{0x85010000});
    EXPECT_EQ(listed(VXCKU_ROLE_3), std::vector<uint32_t>{0x85020001});

    // A user without a PIN shares the user's keys with the signature role, which keeps its own PIN.
    ASSERT_EQ(inFrame([](Token& token) {
                  VX_TRY(nrv_LoginRole(token, NrvRole::Admin, countingBytes(24, 1)));
                  AllPinInfo all;
                  VX_TRY(nrv_getStoredPinInfo(token, all));
                  all[0].type = PinType::NoPin;
                  return nrv_setPinInfo(token, all);
              }),
              VXR_OK);
    EXPECT_EQ(listed(VXCKU_ROLE_3), (std::vector<uint32_t>{0x85010000, 0x85020001}));
    EXPECT_EQ(listed(CKU_USER), std::vector<uint32_t>{0x85010000});
}

// A key's own login is its container's role, with the PIN given.
TEST_P(KeyRoles, AKeysLoginIsItsContainersRole) {
    enrol(0, kExchange, "second-login");
    ASSERT_EQ(provider->logout(), kOk);
    const NrvObjectHandle handle = makeObjectHandle(ObjectClass::RsaPrivateKey, KeySpec::RsaExchange, 0);
    const auto login = [&](std::string_view pin) {
        return inFrame([&](Token& token) { return nrv_Rsa2ndAuthLogin(token, handle, asBytes(pin)); });
    };
    EXPECT_EQ(login("13572468"), CKR_PIN_INCORRECT);
    EXPECT_FALSE(reader->status().verified.contains(ROLE_USER));
    EXPECT_EQ(login(sim::kUserPin), VXR_OK);
    EXPECT_TRUE(reader->status().verified.contains(ROLE_USER));
}

// Both keys of a container move to its new role, with the conditions that a key made for that role has from the start.
TEST_P(KeyRoles, AContainersNewRoleGuardsBothItsKeys) {
    enrol(0, kExchange, "moved");
    if (reader->card().chip.hasStaticProfile()) {
        // Its keys were made for their roles once and for all.
        const sim::CardImage before = reader->card();
        EXPECT_EQ(inFrame([](Token& token) { return nrv_SetContainerRoleIdentifier(token, 0, NrvRole::Role3); }),
                  VXR_BAD_STATE);
        EXPECT_EQ(sim::differences(before, reader->card()), "");
        return;
    }
    enrol(0, kSignature, "moved");
    ASSERT_EQ(provider->generateKey(1, kExchange, 2048, sim::kSignatureRole), kOk);
    ASSERT_EQ(provider->generateKey(1, kSignature, 2048, sim::kSignatureRole), kOk);
    ASSERT_EQ(inFrame([](Token& token) { return nrv_SetContainerRoleIdentifier(token, 0, NrvRole::Role3); }), VXR_OK);
    const sim::CardImage card = reader->card();
    for (const DWORD keySpec : {kExchange, kSignature}) {
        const sim::Key* moved = card.containerKey(0, static_cast<sim::KeySpec>(keySpec));
        const sim::Key* made = card.containerKey(1, static_cast<sim::KeySpec>(keySpec));
        ASSERT_NE(moved, nullptr);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(moved->rules, made->rules) << keySpec;
    }
    ContainersInfoRecord record;
    ASSERT_EQ(inFrame([&](Token& token) { return nrv_getContainerInfo(token, 0, record); }), VXR_OK);
    EXPECT_EQ(record.role_id, NrvRole::Role3);
    EXPECT_EQ(inFrame([](Token& token) { return nrv_SetContainerRoleIdentifier(token, 0, NrvRole::Admin); }),
              VXR_BAD_STATE);
    EXPECT_EQ(inFrame([](Token& token) { return nrv_SetContainerRoleIdentifier(token, 5, NrvRole::User); }),
              CKR_ARGUMENTS_BAD);
}

INSTANTIATE_TEST_SUITE_P(, StaticKeyRoles, testing::Values("cc"), cardTestName);
INSTANTIATE_TEST_SUITE_P(, KeyRoles, testing::Values("plus", "plus-sm", "cc"), cardTestName);

}  // namespace
