/*
 * Takes linked PINs through their whole life on the simulated CC card, where one typed PIN serves
 * two roles. Admin is linked with Role4, and Role3 with User; afterwards the ordinary calls for
 * login, change and unblocking name one end and must reach both. Linking comes first, because it
 * replaces the factory's values. Results are read from the card's own image and login state as
 * well as from the link status, so that a library that merely believes it succeeded does not pass.
 */
#include <gtest/gtest.h>

#include "Norvane/pin/change.h"
#include "Norvane/pin/link_values.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_flows.h"
#include "Norvane/pin/pin_link_repair.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/token_login.h"
#include "support/pin_context.h"
#include "support/trace_reader.h"

namespace {

const Bytes kAdminKey = countingBytes(24, 1);
const Bytes kPuk = ascii(sim::kPuk);
const Bytes kUserPin = ascii(sim::kUserPin);
const Bytes kSignaturePin = ascii(sim::kSignaturePin);
// This is what the administrator types. The card holds a key derived from it, and the PUK is
// derived from that key in turn.
const Bytes kAdminPin = ascii("Quillon-Admin-1");
const Bytes kLinkedPin = ascii("86420135");

class LinkedPins : public PinContextTest {
protected:
    void SetUp() override { bind(sim::Variant::cc()); }

    // Reads the simulated card directly, without a command, so that looking costs no try and
    // changes no login.
    Bytes held(sim::Role role) const { return reader->card().pins.at(role).value; }

    VxResult link(NrvRole source, NrvRole target, const Bytes& pin) {
        return nrv_pinLinkRoles(*ctx, {.source = source, .target = target}, view(pin));
    }

    // The factory's values, as a holder who knows them logs in with them.
    void linkBothPairs() {
        // Both ends have to be logged in with their present values before they are linked. A
        // failed ASSERT here leaves just this helper, and the calling test runs on.
        ASSERT_EQ(login(NrvRole::Admin, kAdminKey), VXR_OK);
        ASSERT_EQ(login(NrvRole::Role4, kPuk), VXR_OK);
        ASSERT_EQ(link(NrvRole::Admin, NrvRole::Role4, kAdminPin), VXR_OK);
        ASSERT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
        ASSERT_EQ(login(NrvRole::Role3, kSignaturePin), VXR_OK);
        ASSERT_EQ(link(NrvRole::Role3, NrvRole::User, kLinkedPin), VXR_OK);
        // Ends the logins that linking needed, so that the logins a test makes next have to work
        // with the linked PINs.
        ASSERT_EQ(nrv_Logout(*ctx, kNoUserType), VXR_OK);
    }

    PinLinkCCStatus status() {
        // Starts with all bits set, so that a status the call never wrote does not read as zero.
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
    // The PUK follows from the administrator's key, not from the typed PIN, whereas both ends of
    // the user's link hold the typed PIN itself.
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
    // The change logs both ends in on the way; the flow leaves neither open for whoever calls next.
    EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
    EXPECT_FALSE(reader->status().verified.contains(sim::kSignatureRole));

    const Bytes newAdminPin = ascii("Quillon-Admin-2");
    // The old and new PINs are given as typed. Both of the card's values are derived anew, the key
    // first and the PUK from it.
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::Admin, view(kAdminPin), view(newAdminPin), kKeepMaxTries), VXR_OK);
    EXPECT_EQ(held(sim::kAdministrator), adminKeyOf(newAdminPin));
    EXPECT_EQ(held(sim::kPukRole), pukOf(adminKeyOf(newAdminPin)));
    EXPECT_FALSE(reader->status().verified.contains(sim::kAdministrator));
    EXPECT_FALSE(reader->status().verified.contains(sim::kPukRole));

    // The administrator's one PIN unblocks both ends of the user's link.
    blockPin(NrvRole::User, changed);
    // The administrator has to be logged in before the user's PIN can be set anew without the old
    // one.
    ASSERT_EQ(nrv_loginRole(*ctx, CKU_SO, view(newAdminPin)), VXR_OK);
    const Bytes unblocked = ascii("24680135");
    ASSERT_EQ(nrv_initPinRole(*ctx, CKU_USER, view(unblocked), kKeepMaxTries, false, std::nullopt), VXR_OK);
    // Just the user's end was blocked, yet the signature end gets the new value too. Otherwise one
    // typed PIN would no longer open both.
    EXPECT_EQ(held(sim::kUser), unblocked);
    EXPECT_EQ(held(sim::kSignatureRole), unblocked);
    // Unblocking also gives the user's PIN its full five tries back.
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, 5);
    ASSERT_EQ(nrv_Logout(*ctx, kNoUserType), VXR_OK);
    EXPECT_EQ(nrv_loginRole1(*ctx, view(unblocked)), VXR_OK);
    EXPECT_EQ(status(), kLinkStatusLinked);
}

class TracedLinkedPins : public LinkedPins {};

TEST_F(TracedLinkedPins, NeitherThePinsNorWhatTheyDeriveAreTracedInClear) {
    // Without tracing there is nothing to search, so the test passes without checking anything.
    if (!runningTraced()) return;
    linkBothPairs();
    ASSERT_EQ(nrv_loginRole1(*ctx, view(kLinkedPin)), VXR_OK);
    ASSERT_EQ(nrv_loginRole(*ctx, CKU_SO, view(kAdminPin)), VXR_OK);
    const Bytes changed = ascii("97310864");
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::User, view(kLinkedPin), view(changed), kKeepMaxTries), VXR_OK);

    // The derived key and PUK open the card as well as the typed PINs do, so they are worked out
    // again here and searched for too.
    const Bytes adminKey = adminKeyOf(kAdminPin);
    for (const Bytes& secret :
         {kAdminKey, kPuk, kUserPin, kSignaturePin, kAdminPin, kLinkedPin, changed, adminKey, pukOf(adminKey)}) {
        EXPECT_TRUE(neverTracedInClear(secret)) << toHex(secret);
    }
}

}  // namespace
