/*
 * Runs the PIN flows, from login, change and unblock to logout and session values, against
 * simulated cards, and checks both the driver's results and the commands that reached the card.
 * The reader's command history is shared by a whole test, so tests that count commands clear it
 * first. The state of a login lives in two places, on the card and in the context, and several
 * tests compare the two or deliberately let them differ.
 */
#include <gtest/gtest.h>

#include "Norvane/card/card_props.h"
#include "Norvane/link/transmit.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/login_query.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_flows.h"
#include "Norvane/pin/session_pin.h"
#include "Norvane/pin/token_login.h"
#include "support/pin_context.h"

namespace {

constexpr uint8_t kChangeReferenceData = 0x24;
constexpr uint8_t kResetRetryCounter = 0x2C;

const Bytes kUserPin = ascii(sim::kUserPin);
const Bytes kAdminKey = countingBytes(24, 1);

using Flows = EachPinCard;

// The last command of an instruction that the card saw, and the last PIN presented by VERIFY or as a session step.
sim::Command lastCommand(const sim::Reader& reader, uint8_t ins) {
    // If no command matches, a default-constructed one comes back, so a caller has to check fields
    // that a real command would fill.
    sim::Command found;
    for (const sim::Command& command : reader.commands()) {
        if (command.ins == ins) found = command;
    }
    return found;
}

Bytes lastVerifiedPin(const sim::Reader& reader) {
    Bytes found;
    for (const sim::Command& command : reader.commands()) {
        const bool verify = command.ins == 0x20 || command.ins == 0x21;
        // A VERIFY without data presents no PIN. Skipping it keeps a later query or logout from
        // hiding the PIN that was sent before.
        if (verify && (command.p1 == 0x00 || command.p1 == 0xFC) && !command.data.empty()) found = command.data;
    }
    return found;
}

TEST_P(Flows, PinsTravelInTheFieldsOfTheCard) {
    const bool plus = reader->card().chip.isPlus();
    const Bytes shortPin = ascii("1357");
    // Cards other than the plus kind take PINs in fields of 16 bytes: here 4 digits and 12 zero
    // bytes.
    const Bytes padded = shortPin + Bytes(12);
    // The reset command carries just the new PIN, so the right to unblock has to come from this
    // login.
    ASSERT_EQ(login(NrvRole::Admin, kAdminKey), VXR_OK);
    ASSERT_EQ(nrv_resetPIN(*ctx, NrvRole::User, view(shortPin), kKeepMaxTries), VXR_OK);
    const sim::Command unblock = lastCommand(*reader, kResetRetryCounter);
    EXPECT_EQ(unblock.p1, 0x10);
    EXPECT_EQ(unblock.data, plus ? shortPin : padded);

    ASSERT_EQ(login(NrvRole::User, shortPin), VXR_OK);
    EXPECT_EQ(lastVerifiedPin(*reader), plus ? shortPin : padded);

    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::User, view(shortPin), view(kUserPin), kKeepMaxTries), VXR_OK);
    const sim::Command change = lastCommand(*reader, kChangeReferenceData);
    // A plus card gets the old PIN's length as one byte, then both PINs unpadded, since nothing
    // else would tell where the old one ends. The other cards get two zero-padded fields, which
    // need no length.
    EXPECT_EQ(change.data, plus ? Bytes{4} + shortPin + kUserPin : padded + kUserPin + Bytes(8));
    EXPECT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
}

TEST_P(Flows, AChangedUserIsLoggedInWithTheNewPin) {
    const Bytes newPin = ascii("31415926");
    ASSERT_EQ(nrv_setUserPin(*ctx, view(kUserPin), view(newPin)), VXR_OK);
    // Starting from LoggedOut makes the check below fail if the call leaves the state unwritten.
    RoleState state = RoleState::LoggedOut;
    ASSERT_EQ(nrv_getLoginStateRole(*ctx, CKU_USER, state), VXR_OK);
    EXPECT_NE(state, RoleState::LoggedOut);
    // nrv_setUserPin leaves the user logged in, unlike nrv_setPin, so a logout has to come before
    // the two logins that test the old and the new PIN.
    ASSERT_EQ(nrv_Logout(*ctx, CKU_USER), VXR_OK);
    EXPECT_EQ(nrv_loginRole1(*ctx, view(kUserPin)), CKR_PIN_INCORRECT);
    EXPECT_EQ(nrv_loginRole1(*ctx, view(newPin)), VXR_OK);
}

TEST_P(Flows, TheUnblockingRoleIsTheAdministrator) {
    EXPECT_EQ(nrv_loginUnblockRole(*ctx, view(kAdminKey)), VXR_OK);
    EXPECT_TRUE(ctx->login.adminLoggedIn);
    EXPECT_EQ(nrv_Logout(*ctx, kNoUserType), VXR_OK);
    EXPECT_FALSE(ctx->login.adminLoggedIn);
    // The logout above ended the one login there was, so a second one finds nobody, which differs
    // from the unknown user type below.
    EXPECT_EQ(nrv_Logout(*ctx, kNoUserType), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(nrv_Logout(*ctx, 0x80000009), CKR_USER_TYPE_INVALID);
}

TEST_P(Flows, ANewPinThatCannotBeSentOrBreaksThePolicyCostsNoTry) {
    const bool plus = reader->card().chip.isPlus();
    reader->clearHistory();
    // One character more than the card's field holds: 65 against 64 on a plus card, 17 against 16
    // on the others.
    const Bytes tooLong = ascii(std::string(plus ? 65 : 17, '7'));
    EXPECT_EQ(nrv_setPin(*ctx, NrvRole::User, view(kUserPin), view(tooLong), kKeepMaxTries), CKR_PIN_LEN_RANGE);
    // The old PIN given is the right one, so the result code alone would not show where the
    // refusal came from. A count of zero proves that the driver refused before sending the change.
    EXPECT_EQ(commandCount(kChangeReferenceData), 0U);

    // The card's policy wants four characters at least, and digits only.
    EXPECT_EQ(nrv_setPin(*ctx, NrvRole::User, view(kUserPin), view(ascii("12")), kKeepMaxTries), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(commandCount(kChangeReferenceData), 0U);
    EXPECT_EQ(triesLeft(NrvRole::User), 5U);
    EXPECT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
}

INSTANTIATE_TEST_SUITE_P(, Flows, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

using PinChanges = EachPinCard;

// The card takes a change for a login of the role. The flow logs the role out again, whether the context had logged
// it in before or not, so that nobody who calls later finds the role open.
TEST_P(PinChanges, LeaveTheRoleLoggedOut) {
    const Bytes newPin = ascii("31415926");
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::User, view(kUserPin), view(newPin), kKeepMaxTries), VXR_OK);
    // The card's own record is checked as well as the context's: a context that merely forgot the
    // login would leave the role open on the card.
    EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
    EXPECT_FALSE(ctx->login.of(NrvRole::User).loggedIn);

    // The second round starts with the user logged in, the other case that the flow has to end the
    // same way.
    ASSERT_EQ(login(NrvRole::User, newPin), VXR_OK);
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::User, view(newPin), view(kUserPin), kKeepMaxTries), VXR_OK);
    EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
}

INSTANTIATE_TEST_SUITE_P(, PinChanges, testing::Values("plus", "cc", "net"), cardTestName);

class VirtualCardFlows : public PinContextTest {
protected:
    void SetUp() override { bind(sim::Variant::virtualCard()); }
};

// Whether the virtual card is read-only is the card's word, not that of a copy kept from before.
TEST_F(VirtualCardFlows, AnUnblockChallengeAsksTheCardWhetherItIsReadOnly) {
    constexpr size_t kReadOnlyByte = 22;
    constexpr uint8_t kGetChallenge = 0x84;
    CardPropertiesRecord record;
    // Reading the properties first gives the driver the chance to keep a copy that says
    // "writable". The card is then edited behind its back, so an answer taken from such a copy
    // would be wrong.
    ASSERT_EQ(nrv_readCardProps(*ctx, record), VXR_OK);
    ASSERT_EQ(record.readOnly, 0);
    reader->edit([](sim::CardImage& card) { card.files.at(sim::ef::kCardProperties).content.at(kReadOnlyByte) = 1; });
    reader->clearHistory();
    ByteArray<8> challenge = {};
    size_t length = 0;
    EXPECT_EQ(nrv_unlockGetChallenge(*ctx, challenge, length), CKR_TOKEN_WRITE_PROTECTED);
    // The refusal has to come before GET CHALLENGE is sent, not after the card has answered it.
    EXPECT_EQ(commandCount(kGetChallenge), 0U);
}

using SessionValue = EachPinCard;

TEST_P(SessionValue, StandsInForTheUsersPin) {
    SessionPin session;
    ASSERT_EQ(nrv_genMsSession(*ctx, NrvRole::User, view(kUserPin), session), VXR_OK);
    ASSERT_EQ(session.size(), 8U);
    // Making the value has logged the user in, which this context has not noted.
    Apdu logout = nrv_emptyVerifyCommand(*ctx, NrvRole::User, 0xFF);
    // The logout command is sent directly because the context does not know of the login. The
    // check after it makes sure that a later login can come from nothing but the session value.
    ASSERT_EQ(nrvApduSend(*ctx, Sm::Case3, logout), VXR_OK);
    ASSERT_FALSE(cardHasLoggedIn(NrvRole::User));

    // Another context on the same card knows only the value.
    PinContextTest::newCall();
    ASSERT_EQ(nrv_loginSessionPin(*ctx, NrvRole::User, session.view()), VXR_OK);
    EXPECT_TRUE(cardHasLoggedIn(NrvRole::User));
    ASSERT_EQ(nrv_LogoutRole(*ctx, NrvRole::User), VXR_OK);

    Bytes wrong = toBytes(session.view());
    // Flipping all bits of one byte keeps the size of 8, so the value is refused for its content
    // and not for its length.
    wrong[0] ^= 0xFF;
    EXPECT_EQ(nrv_loginSessionPin(*ctx, NrvRole::User, view(wrong)), CKR_PIN_INCORRECT);
    // A wrong session value costs a try just as a wrong PIN does: 5 becomes 4.
    EXPECT_EQ(triesLeft(NrvRole::User), 4U);
}

TEST_P(SessionValue, AWrongPinGivesNone) {
    SessionPin session;
    EXPECT_EQ(nrv_genMsSession(*ctx, NrvRole::User, view(ascii("13572468")), session), CKR_PIN_INCORRECT);
    EXPECT_TRUE(session.empty());
    EXPECT_EQ(triesLeft(NrvRole::User), 4U);
    // The administrator is refused as an argument error, although the key given is the right one:
    // session values are made for the user here.
    EXPECT_EQ(nrv_genMsSession(*ctx, NrvRole::Admin, view(kAdminKey), session), CKR_ARGUMENTS_BAD);
}

INSTANTIATE_TEST_SUITE_P(, SessionValue, testing::Values("plus", "plus-sm", "cc", "virtual"), cardTestName);

}  // namespace
