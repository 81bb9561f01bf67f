/*
 * Tries login, logout, change and unblocking of single PIN roles on several kinds of simulated
 * card. Beside each result the tests look at the card's try counter, the card's own login, and
 * what the context remembers. The last two are separate: logging out clears both, while
 * unauthenticating ends the card's login and leaves the cached PIN. Counters start at five; a
 * wrong value that reaches the card takes one try, and a right one restores them all.
 */
#include <gtest/gtest.h>

#include "Norvane/link/applet.h"
#include "Norvane/pin/challenge.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/login_query.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/retries.h"
#include "Norvane/pin/verify.h"
#include "sim/variant.h"
#include "support/bytes.h"
#include "support/pin_context.h"

namespace {

// Counted in the card's history to tell whether an administrator's login got as far as asking for
// a challenge.
constexpr uint8_t kGetChallenge = 0x84;

const Bytes kUserPin = ascii(sim::kUserPin);
const Bytes kWrongPin = ascii("13572468");
// The bytes 01 to 18 in hexadecimal, the same key that is typed as text further down.
const Bytes kAdminKey = countingBytes(24, 1);

using PinTest = EachPinCard;

using UserLogin = PinTest;

TEST_P(UserLogin, ARightPinLogsInAndAWrongOneCostsOneTry) {
    EXPECT_EQ(triesLeft(NrvRole::User), 5U);
    EXPECT_EQ(login(NrvRole::User, kWrongPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(triesLeft(NrvRole::User), 4U);
    // A refused PIN must not be cached, or a later automatic login would present it again and cost
    // another try.
    EXPECT_FALSE(ctx->login.of(NrvRole::User).cachedValue);

    EXPECT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
    EXPECT_TRUE(ctx->login.userLoggedIn);
    EXPECT_TRUE(cardHasLoggedIn(NrvRole::User));
    EXPECT_EQ(triesLeft(NrvRole::User), 5U);
}

TEST_P(UserLogin, TheLastWrongTryBlocksThePin) {
    // Runs for 4, 3, 2, 1 and 0. Decrementing 0 wraps the unsigned counter to its maximum, and
    // adding 1 then gives 0, which ends the loop. A plain left >= 0 would never end.
    for (uint32_t left = 4; left + 1 > 0; --left) {
        EXPECT_EQ(login(NrvRole::User, kWrongPin), lastWrongTry(left));
        EXPECT_EQ(triesLeft(NrvRole::User), left);
    }
    // Once blocked, even the right PIN is refused, and the result is locked rather than incorrect.
    EXPECT_EQ(login(NrvRole::User, kUserPin), CKR_PIN_LOCKED);
    EXPECT_EQ(triesLeft(NrvRole::User), 0U);
    EXPECT_FALSE(ctx->login.userLoggedIn);
}

TEST_P(UserLogin, APinTooLongForItsFieldIsNeverSent) {
    // Plus cards take the PIN as it is, the others in a field of 16 bytes. To the caller it is a wrong PIN.
    const bool plus = reader->card().chip.isPlus();
    reader->clearHistory();
    // 17 digits are one more than the field of 16 holds; Plus cards get 65.
    EXPECT_EQ(login(NrvRole::User, ascii(std::string(plus ? 65 : 17, '1'))), CKR_PIN_INCORRECT);
    // The result alone could also come from the card. The empty history and the full counter show
    // that the PIN was stopped before it.
    EXPECT_EQ(presentedPins(), 0U);
    EXPECT_EQ(triesLeft(NrvRole::User), 5U);
    EXPECT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
}

// Only the card's refusal is a wrong PIN: a reader that runs out of memory on the way costs no try and is reported so.
TEST_P(UserLogin, AReaderOutOfMemoryIsNoWrongPin) {
    constexpr uint32_t kReaderOutOfMemory = 0x80100006;
    // The fault repeats 1000 times, so that trying the command again inside the library does not
    // get past it.
    reader->inject({.kind = sim::Fault::Kind::TransportError, .times = 1000, .error = kReaderOutOfMemory});
    EXPECT_EQ(login(NrvRole::User, kUserPin), VXR_NO_MEMORY);
    // The fault has to go before the counter is read, since the reader would otherwise still be
    // failing.
    reader->clearFaults();
    EXPECT_EQ(triesLeft(NrvRole::User), 5U);
    EXPECT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
}

TEST_P(UserLogin, LoggingOutEndsTheCardsLogin) {
    ASSERT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
    EXPECT_EQ(nrv_LogoutRole(*ctx, NrvRole::User), VXR_OK);
    EXPECT_FALSE(cardHasLoggedIn(NrvRole::User));
    EXPECT_FALSE(ctx->login.of(NrvRole::User).cachedValue);
    // The first logout left nobody logged in, so a second one reports that instead of success.
    EXPECT_EQ(nrv_LogoutRole(*ctx, NrvRole::All), CKR_USER_NOT_LOGGED_IN);
}

TEST_P(UserLogin, ACachedPinLogsInAgainWithoutAsking) {
    ASSERT_EQ(login(NrvRole::User, kUserPin), VXR_OK);
    RoleState state = RoleState::LoggedOut;
    EXPECT_EQ(nrv_getLoginStateRole(*ctx, CKU_USER, state), VXR_OK);
    EXPECT_EQ(state, RoleState::LoggedIn);

    // The card forgets the login, the context does not forget the PIN.
    ASSERT_EQ(nrv_unauthenticateRole(*ctx, NrvRole::User), VXR_OK);
    ASSERT_FALSE(cardHasLoggedIn(NrvRole::User));
    // Nothing is typed here: the login has to come from the value cached by the first one.
    EXPECT_EQ(nrv_ensureLoginRole(*ctx, NrvRole::User), VXR_OK);
    EXPECT_TRUE(cardHasLoggedIn(NrvRole::User));
}

TEST_P(UserLogin, VerifyingOnlyNeverPrompts) {
    // The virtual card's user has nothing to fall back on without the session value of an earlier login.
    const VxResult expected = ctx->facts.isVirtual ? CKR_USER_NOT_LOGGED_IN : VXR_OK;
    // With true as the last argument nothing is presented to the card. VXR_OK therefore does not
    // mean that the card has the user logged in, as the next line shows.
    EXPECT_EQ(nrv_ensureLoginRole(*ctx, NrvRole::User, true), expected);
    EXPECT_FALSE(cardHasLoggedIn(NrvRole::User));
}

using AdminLogin = PinTest;

TEST_P(AdminLogin, TheKeyAnswersTheCardsChallenge) {
    EXPECT_EQ(triesLeft(NrvRole::Admin), 5U);
    Bytes wrongKey = kAdminKey;
    // Changes the last byte from 18 to 08. Flipping its lowest bit instead would leave the same
    // DES key, and the login would succeed.
    wrongKey[23] ^= 0x10;  // DES ignores the lowest bit of each byte
    EXPECT_EQ(login(NrvRole::Admin, wrongKey), CKR_PIN_INCORRECT);
    EXPECT_EQ(triesLeft(NrvRole::Admin), 4U);
    EXPECT_FALSE(ctx->login.adminLoggedIn);

    EXPECT_EQ(login(NrvRole::Admin, kAdminKey), VXR_OK);
    EXPECT_TRUE(ctx->login.adminLoggedIn);
    EXPECT_EQ(triesLeft(NrvRole::Admin), 5U);
}

TEST_P(AdminLogin, TheKeyMayBeTypedInHexadecimal) {
    // 48 digits stand for the 24 bytes of the key.
    EXPECT_EQ(login(NrvRole::Admin, ascii("0102030405060708090A0B0C0D0E0F101112131415161718")), VXR_OK);
    // Digits that make no key never reach the card, and cost no try.
    reader->clearHistory();
    EXPECT_EQ(login(NrvRole::Admin, ascii("0102030405060708090A0B0C0D0E0F1011121314151617ZZ")), CKR_PIN_INCORRECT);
    EXPECT_EQ(commandCount(kGetChallenge), 0U);
    EXPECT_EQ(triesLeft(NrvRole::Admin), 5U);
}

TEST_P(AdminLogin, AResponseOfZerosIsNeverALogin) {
    EXPECT_EQ(nrv_VerifyResponse(*ctx, Bytes(8)), CKR_PIN_INCORRECT);
    EXPECT_FALSE(ctx->login.adminLoggedIn);
}

// GoogleTest runs a parameterized suite just for the names listed in its own instantiation, so a
// new kind of card has to be added to each of the three lists in this file.
INSTANTIATE_TEST_SUITE_P(, AdminLogin, testing::Values("plus", "plus-sm", "cc", "virtual", "net", "net6"),
                         cardTestName);

using PinChange = PinTest;

TEST_P(PinChange, TheOldPinIsRefusedAfterwards) {
    const Bytes newPin = ascii("97310426");
    // The wrong old PIN takes the counter from 5 to 4, and the PIN stays as it was, so the change
    // below can still start from it.
    EXPECT_EQ(nrv_setPin(*ctx, NrvRole::User, view(kWrongPin), view(newPin), kKeepMaxTries), CKR_PIN_INCORRECT);
    EXPECT_EQ(triesLeft(NrvRole::User), 4U);
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::User, view(kUserPin), view(newPin), kKeepMaxTries), VXR_OK);
    EXPECT_EQ(login(NrvRole::User, kUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(NrvRole::User, newPin), VXR_OK);
    // The old PIN cost a try two lines up, and the login with the new one restored the counter.
    EXPECT_EQ(triesLeft(NrvRole::User), 5U);
    EXPECT_EQ(login(NrvRole::Admin, kAdminKey), VXR_OK);  // the other roles are as they were
}

TEST_P(PinChange, TheAdministratorUnblocksABlockedPin) {
    blockPin(NrvRole::User, kUserPin);
    const Bytes newPin = ascii("11223344");
    // The reset takes no old PIN. The administrator's login is what permits it, so it has to come
    // first.
    ASSERT_EQ(login(NrvRole::Admin, kAdminKey), VXR_OK);
    ASSERT_EQ(nrv_resetPIN(*ctx, NrvRole::User, view(newPin), kKeepMaxTries), VXR_OK);
    expectReplaced(NrvRole::User, kUserPin, newPin);
}

TEST_P(PinChange, TheAdministratorsKeyChanges) {
    const Bytes newKey = countingBytes(24, 0x41);
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::Admin, view(kAdminKey), view(newKey), kKeepMaxTries), VXR_OK);
    // The change needs the administrator's key on the way but leaves nobody logged in, so the two
    // logins below start afresh.
    EXPECT_FALSE(ctx->login.adminLoggedIn);
    EXPECT_EQ(login(NrvRole::Admin, kAdminKey), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(NrvRole::Admin, newKey), VXR_OK);
}

INSTANTIATE_TEST_SUITE_P(, PinChange, testing::Values("plus", "plus-sm", "cc", "virtual", "net", "net6"), cardTestName);

// The CC card's signature PIN and the PUK that unblocks it.
class SignaturePin : public PinContextTest {
protected:
    void SetUp() override { bind(sim::Variant::cc()); }

    const Bytes signaturePin = ascii(sim::kSignaturePin);
    const Bytes puk = ascii(sim::kPuk);
};

TEST_F(SignaturePin, TheUserPinDoesNotOpenIt) {
    // The two PINs have separate values and counters: the user's PIN tried on Role3 costs Role3 a
    // try and the user none.
    EXPECT_EQ(login(NrvRole::Role3, kUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(triesLeft(NrvRole::Role3), 4U);
    EXPECT_EQ(triesLeft(NrvRole::User), 5U);
    EXPECT_EQ(login(NrvRole::Role3, signaturePin), VXR_OK);
    EXPECT_EQ(triesLeft(NrvRole::Role3), 5U);
}

TEST_F(SignaturePin, ThePukUnblocksItAndNothingElse) {
    blockPin(NrvRole::Role3, signaturePin);
    // The user still logs in while the signature PIN is blocked.
    ASSERT_EQ(login(NrvRole::User, kUserPin), VXR_OK);

    const Bytes newPin = ascii("86420975");
    // Here the PUK's role is logged in first and the reset follows, as with the administrator's
    // key for the user's PIN.
    ASSERT_EQ(login(NrvRole::Role4, puk), VXR_OK);
    ASSERT_EQ(nrv_resetPIN(*ctx, NrvRole::Role3, view(newPin), kKeepMaxTries), VXR_OK);
    expectReplaced(NrvRole::Role3, signaturePin, newPin);
    EXPECT_EQ(triesLeft(NrvRole::Role4), 5U);
    EXPECT_EQ(triesLeft(NrvRole::User), 5U);
}

TEST_F(SignaturePin, AWrongPukCostsOneOfItsTries) {
    // This operation carries the PUK along with the new PIN, without a login before it. A wrong
    // PUK is charged to Role4, and the signature PIN keeps its value.
    EXPECT_EQ(nrv_changeReferenceData(*ctx, PinOperation::UnblockByPuk, NrvRole::Role3, view(ascii("111111")),
                                      view(signaturePin), kKeepMaxTries),
              CKR_PIN_INCORRECT);
    EXPECT_EQ(triesLeft(NrvRole::Role4), 4U);
    EXPECT_EQ(login(NrvRole::Role3, signaturePin), VXR_OK);
}

// Belongs to the login tests at the top of the file.
INSTANTIATE_TEST_SUITE_P(, UserLogin, testing::Values("plus", "plus-sm", "cc", "virtual", "net", "net6"), cardTestName);

}  // namespace
