/*
 * Tests the rules for links between the PINs of two roles: which derivations a link gets, when it
 * yields values, what status it reports, and when making or repairing one is refused. Most tests
 * write link records straight to the card with writeLinks(), built from adminLink() and userLink()
 * in a chosen state, and then ask the driver about them. Refusals are checked for side effects
 * too, through the command history, the number of PINs presented or a comparison of card images.
 */
#include <gtest/gtest.h>

#include "Norvane/pin/pin_link_derive.h"
#include "Norvane/pin/pin_link_repair.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "support/pin_context.h"

namespace {

const Bytes kAdminKey = countingBytes(24, 1);
// The 24 bytes of kAdminKey written as 48 hexadecimal characters, the form in which a person could
// type the key.
const Bytes kAdminKeyText = ascii("0102030405060708090a0b0c0d0e0f101112131415161718");

class LinkRules : public PinContextTest {
protected:
    void SetUp() override { bind(sim::Variant::cc()); }

    // Writes the records as another program might have left them.
    void writeLinks(std::initializer_list<PinLink> links) {
        // Slots beyond the given records keep their default content, so each call replaces the
        // whole configuration and an empty list removes all links.
        PinLinkConfig config;
        size_t index = 0;
        for (const PinLink& link : links) config.links[index++] = link;
        ASSERT_EQ(nrv_authenticateRole(*ctx, NrvRole::User, view(ascii(sim::kUserPin))), VXR_OK);
        ASSERT_EQ(nrv_pinLinkSetConfig(*ctx, config), VXR_OK);
    }

    // The administrator's typed PIN becomes a key through PBKDF2, and Role4 gets a text made from
    // the SHA-256 of that key.
    static PinLink adminLink(PinLinkState state) {
        return {.sourceDerivation = PinLinkDerivation::FixedPbkdf2,
                .targetDerivation = PinLinkDerivation::Sha256Base64,
                .state = state,
                .sourceRole = NrvRole::Admin,
                .targetRole = NrvRole::Role4};
    }

    // Both sides are plain copies, so what is typed is the PIN of Role3 and of the user alike.
    static PinLink userLink(PinLinkState state) {
        return {.sourceDerivation = PinLinkDerivation::Copy,
                .targetDerivation = PinLinkDerivation::Copy,
                .state = state,
                .sourceRole = NrvRole::Role3,
                .targetRole = NrvRole::User};
    }

    PinLinkCCStatus status() {
        // The start value is none of the statuses expected below, so an output left unwritten
        // shows up.
        PinLinkCCStatus value = 0xFFFFFFFF;
        EXPECT_EQ(nrv_pinLinkGetCCStatus(*ctx, value), VXR_OK);
        return value;
    }
};

TEST_F(LinkRules, TheDerivationsOfANewLinkFollowItsRoles) {
    // For the administrator the typed value matters as well as the roles. Six digits need a
    // derivation to become a key, while the 24-byte key or its 48-character text gives Default on
    // both sides. With the administrator as target, the source is copied and the target side gets
    // the PBKDF2 derivation.
    const struct {
        NrvRole source;
        NrvRole target;
        Bytes typed;
        LinkDerivations expected;
    } cases[] = {
        {NrvRole::Admin,
         NrvRole::Role4,
         ascii("135792"),
         {PinLinkDerivation::FixedPbkdf2, PinLinkDerivation::Sha256Base64}},
        {NrvRole::Admin, NrvRole::Role4, kAdminKey, {PinLinkDerivation::Default, PinLinkDerivation::Default}},
        {NrvRole::Admin, NrvRole::Role4, kAdminKeyText, {PinLinkDerivation::Default, PinLinkDerivation::Default}},
        {NrvRole::User, NrvRole::Admin, ascii("135792"), {PinLinkDerivation::Copy, PinLinkDerivation::FixedPbkdf2}},
        {NrvRole::Role4, NrvRole::User, ascii("135792"), {PinLinkDerivation::Copy, PinLinkDerivation::Copy}},
    };
    for (const auto& c : cases) {
        LinkDerivations chosen;
        ASSERT_EQ(nrv_pinLinkSelectDerivation(*ctx, c.source, c.target, view(c.typed), chosen), VXR_OK);
        EXPECT_EQ(chosen.source, c.expected.source) << toHex(c.typed);
        EXPECT_EQ(chosen.target, c.expected.target) << toHex(c.typed);
    }
    LinkDerivations chosen;
    // A role cannot be linked to itself.
    EXPECT_EQ(nrv_pinLinkSelectDerivation(*ctx, NrvRole::User, NrvRole::User, view(ascii("1234")), chosen),
              CKR_ARGUMENTS_BAD);
}

TEST_F(LinkRules, ADerivationRefusesARoleThatItIsNotFor) {
    PinLink copyForAdmin = userLink(PinLinkState::Current);
    copyForAdmin.sourceRole = NrvRole::Admin;
    PinValue value;
    EXPECT_EQ(pinLinkDerivePIN(*ctx, copyForAdmin, true, NrvRole::Admin, view(ascii("12345678")), value),
              CKR_ARGUMENTS_BAD);
    PinLink bothSalted = adminLink(PinLinkState::Current);
    // The administrator's side may be salted, as the test of the salted key shows; here the side
    // of Role4 is salted as well, and the pair is refused.
    bothSalted.sourceDerivation = bothSalted.targetDerivation = PinLinkDerivation::SaltedPbkdf2;
    PinValue target;
    EXPECT_EQ(nrv_pinLinkDerive(*ctx, bothSalted, true, view(ascii("12345678")), value, target), CKR_ARGUMENTS_BAD);
    PinLink unknown = userLink(PinLinkState::Current);
    // A record on the card can hold any number, so one that names no known derivation has to end
    // in an error and not in some default.
    unknown.targetDerivation = static_cast<PinLinkDerivation>(9);
    EXPECT_EQ(pinLinkDerivePIN(*ctx, unknown, true, NrvRole::User, view(ascii("12345678")), value), CKR_ARGUMENTS_BAD);
}

// What is typed for a role without a current link derives nothing: it is a wrong PIN, not a wrong argument.
TEST_F(LinkRules, OnlyACurrentLinkDerivesAValue) {
    const Bytes typed = ascii("Quillon-Admin-1");
    PinValue source;
    PinValue target;
    EXPECT_EQ(nrv_pinLinkDeriveAdmin(*ctx, view(typed), source), CKR_PIN_INCORRECT);
    EXPECT_EQ(nrv_pinLinkDeriveCurrentRole(*ctx, NrvRole::User, view(typed), source, target), CKR_PIN_INCORRECT);
    // The administrator's link now exists but is still in the Linking state, which must count the
    // same as having no link. The user's link beside it is current and does derive.
    writeLinks({adminLink(PinLinkState::Linking), userLink(PinLinkState::Current)});
    EXPECT_EQ(nrv_pinLinkDeriveAdmin(*ctx, view(typed), source), CKR_PIN_INCORRECT);
    ASSERT_EQ(nrv_pinLinkDeriveCurrentRole(*ctx, NrvRole::User, view(typed), source, target), VXR_OK);
    // Both derivations of userLink() are copies, so source and target equal the typed text.
    EXPECT_EQ(toBytes(source.view()), typed);
    EXPECT_EQ(toBytes(target.view()), typed);
}

TEST_F(LinkRules, ASaltedKeyDrawsItsSaltOnlyForANewRecord) {
    PinLink link = adminLink(PinLinkState::Linking);
    link.sourceDerivation = PinLinkDerivation::SaltedPbkdf2;
    const Bytes pin = ascii("Quillon-Admin-1");
    PinValue first;
    // The third argument says whether the record is already stored. With false, the call draws a
    // salt and writes it into link together with the iteration count, which is why link is not
    // const.
    ASSERT_EQ(pinLinkDerivePIN(*ctx, link, false, NrvRole::Admin, view(pin), first), VXR_OK);
    EXPECT_EQ(link.iterations, 10000);
    // 32 zero bytes would mean that no salt had been drawn.
    EXPECT_NE(Bytes(link.salt.begin(), link.salt.end()), Bytes(32));
    const PinLink stored = link;
    PinValue again;
    ASSERT_EQ(pinLinkDerivePIN(*ctx, link, true, NrvRole::Admin, view(pin), again), VXR_OK);
    // With true the salt in the record is used as it stands. A new one would give another key, and
    // the PIN would no longer match what the card holds.
    EXPECT_EQ(link, stored);
    EXPECT_EQ(toBytes(again.view()), toBytes(first.view()));
    EXPECT_EQ(first.size(), 24U);
}

TEST_F(LinkRules, TheStatusReportsTheAdministratorsBrokenLinkFirst) {
    EXPECT_EQ(status(), kLinkStatusNone);
    // The order of the records must not matter, so some cases put the user first. With both links
    // in Linking the status is 18, the administrator's; with the user's alone broken it is 20. A
    // user link without an administrator link counts as none.
    const struct {
        std::initializer_list<PinLink> links;
        PinLinkCCStatus status;
    } cases[] = {
        {{adminLink(PinLinkState::Current), userLink(PinLinkState::Current)}, kLinkStatusLinked},
        {{adminLink(PinLinkState::Current)}, kLinkStatusUserMissing},
        {{userLink(PinLinkState::Current)}, kLinkStatusNone},
        {{userLink(PinLinkState::Linking), adminLink(PinLinkState::Linking)}, 18},
        {{userLink(PinLinkState::OldPukGiven), adminLink(PinLinkState::Current)}, 4},
        {{adminLink(PinLinkState::NewPukGiven), userLink(PinLinkState::Current)}, 50},
        {{adminLink(PinLinkState::Current), userLink(PinLinkState::Linking)}, 20},
    };
    for (const auto& c : cases) {
        writeLinks(c.links);
        EXPECT_EQ(status(), c.status);
    }
    // These two checks rely on what the last case left on the card: the administrator's link
    // current and the user's still in Linking.
    EXPECT_EQ(nrv_pinLinkCheckValidUser(*ctx), CKR_DATA_INVALID);
    EXPECT_EQ(nrv_pinLinkCheckValidAdmin(*ctx), VXR_OK);
    writeLinks({adminLink(PinLinkState::OldPukGiven)});
    EXPECT_EQ(nrv_pinLinkCheckValidAdmin(*ctx), CKR_DATA_INVALID);
    writeLinks({});
    // No link at all is VXR_NOT_FOUND, which callers can tell from the CKR_DATA_INVALID of a
    // broken one.
    EXPECT_EQ(nrv_pinLinkCheckValidUser(*ctx), VXR_NOT_FOUND);
}

TEST_F(LinkRules, ALinkThatCannotBeMadeChangesNothing) {
    reader->clearHistory();
    EXPECT_EQ(nrv_pinLinkRoles(*ctx, {.source = NrvRole::Admin, .target = NrvRole::Role4, .changePin = false},
                               view(ascii("135792"))),
              CKR_ARGUMENTS_BAD);
    EXPECT_TRUE(reader->commands().empty());

    writeLinks({userLink(PinLinkState::Current)});
    // The image is taken after writeLinks(), which changes the card itself; taken earlier, it
    // would differ for that reason alone.
    const sim::CardImage before = reader->card();
    // The user is the target of the signature PIN's link already, so it cannot be the source of another.
    EXPECT_EQ(nrv_pinLinkRoles(*ctx, {.source = NrvRole::User, .target = NrvRole::Role3, .changePin = false},
                               view(ascii("135792"))),
              VXR_BAD_DATA);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

TEST_F(LinkRules, ARepairTakesExactlyTheValuesThatTheBrokenStateNeeds) {
    const Bytes pin = ascii("Quillon-Admin-1");
    // Fields left out of an initialiser stay unset, so the second row gives the old administrator
    // PIN and nothing else.
    const struct {
        PinLinkState state;
        AdminLinkRepair values;
    } refused[] = {
        {PinLinkState::Linking, {.oldAdminPin = view(kAdminKey), .newAdminPin = view(pin), .newPuk = view(pin)}},
        {PinLinkState::Linking, {.oldAdminPin = view(kAdminKey)}},
        {PinLinkState::OldPukGiven, {.oldAdminPin = view(kAdminKey), .newAdminPin = view(pin), .newPuk = view(pin)}},
        {PinLinkState::NewPukGiven, {.oldAdminPin = view(kAdminKey), .newAdminPin = view(pin), .oldPuk = view(pin)}},
    };
    for (const auto& c : refused) {
        writeLinks({adminLink(c.state)});
        // writeLinks() logs the user in and so presents a PIN. Without clearing the history here,
        // the count below would include it.
        reader->clearHistory();
        EXPECT_EQ(nrv_pinLinkFixAdminBroken(*ctx, c.values), CKR_ARGUMENTS_BAD) << int(c.state);
        // Refusing before any PIN is presented means that a call with the wrong set of values
        // costs no try.
        EXPECT_EQ(presentedPins(), 0U);
    }
    writeLinks({adminLink(PinLinkState::Current)});
    // A current link has nothing to repair, which is reported as a failed function and not as bad
    // arguments.
    EXPECT_EQ(nrv_pinLinkFixAdminBroken(*ctx, {.oldAdminPin = view(kAdminKey), .newAdminPin = view(pin)}),
              CKR_FUNCTION_FAILED);
}

}  // namespace
