#include <gtest/gtest.h>

#include "Norvane/pin/change.h"
#include "Norvane/pin/link_values.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_link_repair.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/token_login.h"
#include "support/interruptions.h"
#include "support/pin_context.h"

namespace {

const Bytes kAdminKey = countingBytes(24, 1);
const Bytes kPuk = ascii(sim::kPuk);
const Bytes kUserPin = ascii(sim::kUserPin);
const Bytes kSignaturePin = ascii(sim::kSignaturePin);
const Bytes kAdminPin = ascii("Quillon-Admin-1");
const Bytes kLinkedPin = ascii("86420135");
const Bytes kNewLinkedPin = ascii("97310864");

class LinkRepair : public PinContextTest {
protected:
    void SetUp() override { bind(sim::Variant::cc()); }

    VxResult link(NrvRole source, NrvRole target, const Bytes& pin) {
        return nrv_pinLinkRoles(*ctx, {.source = source, .target = target}, view(pin));
    }

    // As issued: the administrator's link keeps the factory's values, and the user's has the holder's PIN.
    void issueLinkedCard() {
        ASSERT_EQ(login(NrvRole::Admin, kAdminKey), VXR_OK);
        ASSERT_EQ(login(NrvRole::Role4, kPuk), VXR_OK);
        ASSERT_EQ(link(NrvRole::Admin, NrvRole::Role4, kAdminKey), VXR_OK);
        ASSERT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
        ASSERT_EQ(login(NrvRole::Role3, kSignaturePin), VXR_OK);
        ASSERT_EQ(link(NrvRole::Role3, NrvRole::User, kLinkedPin), VXR_OK);
        forgetEverybody();
    }

    // As the next program to use the card finds it: nobody logged in, and nothing cached.
    void forgetEverybody() {
        (void)nrv_LogoutRole(*ctx, NrvRole::All);
        newCall();
    }

    PinLinkCCStatus status() {
        PinLinkCCStatus value = 0xFFFFFFFF;
        EXPECT_EQ(nrv_pinLinkGetCCStatus(*ctx, value), VXR_OK);
        return value;
    }

    Bytes held(sim::Role role) const { return reader->card().pins.at(role).value; }
    Bytes heldUserPin() const { return held(sim::kUser); }

    void writeLinks(std::initializer_list<PinLink> links) {
        PinLinkConfig config;
        size_t index = 0;
        for (const PinLink& each : links) config.links[index++] = each;
        ASSERT_EQ(nrv_authenticateRole(*ctx, NrvRole::User, view(heldUserPin())), VXR_OK);
        ASSERT_EQ(nrv_pinLinkSetConfig(*ctx, config), VXR_OK);
        forgetEverybody();
    }
};

// Another program began to give the administrator a new PIN and the PUK a new value that it knows, changed the
// administrator's key, and stopped.
TEST_F(LinkRepair, ALinkLeftWithANewPukEndsWithBothValuesAndNoRecord) {
    const Bytes oldPin = ascii("Quillon-Admin-0");
    const Bytes newPuk = ascii("13579024");
    writeLinks({{.sourceDerivation = PinLinkDerivation::FixedPbkdf2,
                 .targetDerivation = PinLinkDerivation::Sha256Base64,
                 .state = PinLinkState::NewPukGiven,
                 .sourceRole = NrvRole::Admin,
                 .targetRole = NrvRole::Role4}});
    reader->edit([&](sim::CardImage& card) {
        card.pins.at(sim::kAdministrator).value = adminKeyOf(kAdminPin);
        card.pins.at(sim::kPukRole).value = pukOf(adminKeyOf(oldPin));
    });
    EXPECT_EQ(status(), 50U);
    EXPECT_EQ(nrv_loginRole(*ctx, CKU_SO, view(kAdminPin)), CKR_DEVICE_ERROR);
    ASSERT_EQ(nrv_repairLinkRole(*ctx, CKU_SO,
                                 {.currentPin = view(oldPin), .newPin = view(kAdminPin), .newLinkedPin = view(newPuk)}),
              VXR_OK);
    EXPECT_EQ(held(sim::kAdministrator), adminKeyOf(kAdminPin));
    EXPECT_EQ(held(sim::kPukRole), newPuk);
    EXPECT_EQ(status(), kLinkStatusNone);
    EXPECT_EQ(nrv_loginRole(*ctx, CKU_SO, view(kAdminPin)), VXR_OK);
}

// A repair that cannot tell which values the card holds stops before it changes anything.
TEST_F(LinkRepair, ValuesThatNoPinGivesStopTheRepair) {
    issueLinkedCard();
    writeLinks({{.sourceDerivation = PinLinkDerivation::FixedPbkdf2,
                 .targetDerivation = PinLinkDerivation::Sha256Base64,
                 .state = PinLinkState::Linking,
                 .sourceRole = NrvRole::Admin,
                 .targetRole = NrvRole::Role4}});
    const sim::CardImage before = reader->card();
    EXPECT_EQ(nrv_repairLinkRole(*ctx, CKU_SO, {.currentPin = view(ascii("Wrong-Admin-1")), .newPin = view(kAdminPin)}),
              CKR_FUNCTION_FAILED);
    reader->edit([&](sim::CardImage& card) {
        for (auto& [role, pin] : card.pins) pin.triesLeft = before.pins.at(role).triesLeft;
    });
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

// The administrator gives both ends of a broken user link new values.
TEST_F(LinkRepair, TheAdministratorUnblocksBothEndsOfABrokenUserLink) {
    issueLinkedCard();
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::Admin, view(kAdminKey), view(kAdminPin), kKeepMaxTries), VXR_OK);
    forgetEverybody();
    PinLinkConfig config;
    ASSERT_EQ(nrv_pinLinkGetConfig(*ctx, config), VXR_OK);
    for (PinLink& each : config.links) {
        if (each.targetRole == NrvRole::User) each.state = PinLinkState::Linking;
    }
    ASSERT_EQ(nrv_authenticateRole(*ctx, NrvRole::User, view(kLinkedPin)), VXR_OK);
    ASSERT_EQ(nrv_pinLinkSetConfig(*ctx, config), VXR_OK);
    forgetEverybody();
    EXPECT_EQ(status(), 20U);
    // The unfinished record gives the user the typed value, which the card holds.
    EXPECT_EQ(nrv_loginRole1(*ctx, view(kLinkedPin)), VXR_OK);
    forgetEverybody();

    ASSERT_EQ(nrv_repairLinkRole(*ctx, CKU_USER, {.currentPin = view(kAdminPin), .newPin = view(kNewLinkedPin)}),
              VXR_OK);
    EXPECT_EQ(status(), kLinkStatusLinked);
    EXPECT_EQ(held(sim::kUser), kNewLinkedPin);
    EXPECT_EQ(held(sim::kSignatureRole), kNewLinkedPin);
    forgetEverybody();
    EXPECT_EQ(nrv_loginRole1(*ctx, view(kNewLinkedPin)), VXR_OK);
}

// Each command of a change in turn is lost, before the card ran it or after. The change takes fewer commands than the
// range has.
class InterruptedChange : public LinkRepair, public testing::WithParamInterface<Interruption> {
protected:
    void SetUp() override {
        LinkRepair::SetUp();
        issueLinkedCard();
        reader->inject({.kind = sim::Fault::Kind::TransportError,
                        .nth = GetParam().nth,
                        .afterExecution = GetParam().afterExecution});
    }
};

using InterruptedAdminChange = InterruptedChange;
using InterruptedUserChange = InterruptedChange;

TEST_P(InterruptedAdminChange, TheRepairFinishesIt) {
    const VxResult changed = nrv_setPin(*ctx, NrvRole::Admin, view(kAdminKey), view(kAdminPin), kKeepMaxTries);
    reader->clearFaults();
    forgetEverybody();
    if ((status() & kLinkStatusAdminBroken) != 0) {
        EXPECT_NE(changed, VXR_OK);
        ASSERT_EQ(nrv_repairLinkRole(*ctx, CKU_SO, {.currentPin = view(kAdminKey), .newPin = view(kAdminPin)}), VXR_OK);
        forgetEverybody();
    }
    ASSERT_EQ(status(), kLinkStatusLinked);
    if (held(sim::kAdministrator) == kAdminKey) {
        // The change never began: it is simply made again.
        EXPECT_NE(changed, VXR_OK);
        EXPECT_EQ(held(sim::kPukRole), kPuk);
        ASSERT_EQ(nrv_setPin(*ctx, NrvRole::Admin, view(kAdminKey), view(kAdminPin), kKeepMaxTries), VXR_OK);
    }
    EXPECT_EQ(held(sim::kAdministrator), adminKeyOf(kAdminPin));
    EXPECT_EQ(held(sim::kPukRole), pukOf(adminKeyOf(kAdminPin)));
    EXPECT_EQ(nrv_loginRole(*ctx, CKU_SO, view(kAdminPin)), VXR_OK);
}

TEST_P(InterruptedUserChange, TheHolderFinishesItByMakingItAgain) {
    const VxResult changed = nrv_setPin(*ctx, NrvRole::User, view(kLinkedPin), view(kNewLinkedPin), kKeepMaxTries);
    reader->clearFaults();
    forgetEverybody();
    // The holder cannot know how far it got, and tries the new PIN before changing again. Where the card holds the new
    // PIN already, it logs in; the link is finished only by the change made again.
    if (changed != VXR_OK && (nrv_loginRole1(*ctx, view(kNewLinkedPin)) != VXR_OK || status() != kLinkStatusLinked)) {
        forgetEverybody();
        ASSERT_EQ(nrv_setPin(*ctx, NrvRole::User, view(kLinkedPin), view(kNewLinkedPin), kKeepMaxTries), VXR_OK);
    }
    EXPECT_EQ(status(), kLinkStatusLinked);
    EXPECT_EQ(held(sim::kUser), kNewLinkedPin);
    EXPECT_EQ(held(sim::kSignatureRole), kNewLinkedPin);
    forgetEverybody();
    EXPECT_EQ(nrv_loginRole1(*ctx, view(kNewLinkedPin)), VXR_OK);
}

INSTANTIATE_TEST_SUITE_P(AtCommand, InterruptedAdminChange, testing::ValuesIn(eachCommandUpTo(64)), interruptionName);
INSTANTIATE_TEST_SUITE_P(AtCommand, InterruptedUserChange, testing::ValuesIn(eachCommandUpTo(52)), interruptionName);

}  // namespace
