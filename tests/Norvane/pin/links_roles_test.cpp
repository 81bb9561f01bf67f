#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "Norvane/pin/change.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_context.h"
#include "Norvane/pin/pin_flows.h"
#include "Norvane/pin/pin_link_repair.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/token_login.h"

namespace {

const Bytes kAdminKey = countingBytes(24, 1);
const Bytes kPuk = ascii(sim::kPuk);
const Bytes kUserPin = ascii(sim::kUserPin);
const Bytes kSignaturePin = ascii(sim::kSignaturePin);
const Bytes kAdminPin = ascii("Quillon-Admin-1");
const Bytes kLinkedPin = ascii("86420135");

// What the card must hold for an administrator's PIN: its key by PBKDF2 with the configured salt and count, and a PUK
// of the first 16 characters of the Base64 text of that key's SHA-256.
Bytes adminKeyOf(const Bytes& pin) {
    const Bytes salt =
        hex("56 14 31 EB E8 74 6A 38 FD 18 0E 76 F4 C7 C4 38 CD 7B CB 99 9F E7 D5 B8 E2 BB 02 3F 5E FE 1F C9");
    Bytes key(24);
    EXPECT_EQ(
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pin.data()), static_cast<int>(pin.size()), salt.data(),
                          static_cast<int>(salt.size()), 10000, EVP_sha256(), static_cast<int>(key.size()), key.data()),
        1);
    return key;
}

Bytes pukOf(const Bytes& adminKey) {
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(adminKey.data(), adminKey.size(), digest.data());
    Bytes text(45);
    EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
    return Bytes(text.begin(), text.begin() + 16);
}

class LinkedPins : public PinContextTest {
protected:
    void SetUp() override { bind(sim::Variant::cc()); }

    Bytes held(sim::Role role) const { return reader->card().pins.at(role).value; }

    VxResult link(NrvRole source, NrvRole target, const Bytes& pin) {
        return nrv_pinLinkRoles(*ctx, {.source = source, .target = target}, view(pin));
    }

    // The factory's values, as a holder who knows them logs in with them.
    void linkBothPairs() {
        ASSERT_EQ(login(NrvRole::Admin, kAdminKey), VXR_OK);
        ASSERT_EQ(login(NrvRole::Role4, kPuk), VXR_OK);
        ASSERT_EQ(link(NrvRole::Admin, NrvRole::Role4, kAdminPin), VXR_OK);
        ASSERT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
        ASSERT_EQ(login(NrvRole::Role3, kSignaturePin), VXR_OK);
        ASSERT_EQ(link(NrvRole::Role3, NrvRole::User, kLinkedPin), VXR_OK);
        ASSERT_EQ(nrv_Logout(*ctx, kNoUserType), VXR_OK);
    }

    PinLinkCCStatus status() {
        PinLinkCCStatus value = 0xFFFFFFFF;
        EXPECT_EQ(nrv_pinLinkGetCCStatus(*ctx, value), VXR_OK);
        return value;
    }
};

TEST_F(LinkedPins, OneTypedPinLogsInChangesAndUnblocksBothEnds) {
    EXPECT_EQ(status(), kLinkStatusNone);
    linkBothPairs();
    EXPECT_EQ(status(), kLinkStatusLinked);
    const Bytes adminKey = adminKeyOf(kAdminPin);
    EXPECT_EQ(held(sim::kAdministrator), adminKey);
    EXPECT_EQ(held(sim::kPukRole), pukOf(adminKey));
    EXPECT_EQ(held(sim::kUser), kLinkedPin);
    EXPECT_EQ(held(sim::kSignatureRole), kLinkedPin);

    // One PIN logs both ends in.
    ASSERT_EQ(nrv_loginRole1(*ctx, view(kLinkedPin)), VXR_OK);
    EXPECT_TRUE(cardHasLoggedIn(NrvRole::User));
    EXPECT_TRUE(cardHasLoggedIn(NrvRole::Role3));
    ASSERT_EQ(nrv_loginRole(*ctx, CKU_SO, view(kAdminPin)), VXR_OK);
    EXPECT_TRUE(cardHasLoggedIn(NrvRole::Admin));
    EXPECT_TRUE(cardHasLoggedIn(NrvRole::Role4));
    ASSERT_EQ(nrv_Logout(*ctx, kNoUserType), VXR_OK);

    // One change gives both ends the new PIN.
    const Bytes changed = ascii("97310864");
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::User, view(kLinkedPin), view(changed), kKeepMaxTries), VXR_OK);
    EXPECT_EQ(held(sim::kUser), changed);
    EXPECT_EQ(held(sim::kSignatureRole), changed);
    EXPECT_EQ(status(), kLinkStatusLinked);

    const Bytes newAdminPin = ascii("Quillon-Admin-2");
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::Admin, view(kAdminPin), view(newAdminPin), kKeepMaxTries), VXR_OK);
    EXPECT_EQ(held(sim::kAdministrator), adminKeyOf(newAdminPin));
    EXPECT_EQ(held(sim::kPukRole), pukOf(adminKeyOf(newAdminPin)));

    // The administrator's one PIN unblocks both ends of the user's link.
    blockPin(NrvRole::User, changed);
    ASSERT_EQ(nrv_loginRole(*ctx, CKU_SO, view(newAdminPin)), VXR_OK);
    const Bytes unblocked = ascii("24680135");
    ASSERT_EQ(nrv_initPinRole(*ctx, CKU_USER, view(unblocked), kKeepMaxTries, false, std::nullopt), VXR_OK);
    EXPECT_EQ(held(sim::kUser), unblocked);
    EXPECT_EQ(held(sim::kSignatureRole), unblocked);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, 5);
    ASSERT_EQ(nrv_Logout(*ctx, kNoUserType), VXR_OK);
    EXPECT_EQ(nrv_loginRole1(*ctx, view(unblocked)), VXR_OK);
    EXPECT_EQ(status(), kLinkStatusLinked);
}

}  // namespace
