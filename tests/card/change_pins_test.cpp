/*
 * Changes and unblocks PINs and the administrator's key through the provider, then checks the PIN
 * records of the simulated card. The fixture copies the card before each test, so a test can show
 * that no other role's PIN value moved. A user proves himself with the old PIN, the administrator
 * with a response to a challenge fetched directly before the request. Tests that depend on one
 * kind of card, or on the exact commands sent, plug in their own reader.
 */
#include <gmock/gmock.h>

#include "card/pin_requests.h"
#include "support/card_test.h"

namespace {

// The user's PIN on a newly made simulated card; the tests give it as the correct old PIN.
const Bytes kUserPin = ascii("24681357");
// The token's default quality rules ask for three kinds of character.
const Bytes kNewPin = ascii("Qu1llonPin");
// As long as the user's PIN, so it is refused for its value and not for its length.
const Bytes kWrongPin = ascii("11112222");

class ChangePins : public EachCard<> {
protected:
    // The copy is taken before the test body runs, so later comparisons start from untouched PINs.
    void SetUp() override {
        bind(variant());
        before = reader->card();
    }

    Bytes adminKey() const { return sim::initialPin(sim::kAdministrator); }

    // The proof depends on the role in by: the old PIN for the user, a challenge response for the
    // administrator. The result carries the tries left next to the code.
    Outcome<DWORD> changeEx(DWORD flags, PIN_ID by, Bytes proof, PIN_ID target, Bytes value) {
        return changeAuthenticatorEx(*provider, flags, by, proof, target, value);
    }

    Code changeV4(const wchar_t* userId, Bytes current, Bytes replacement, DWORD flags) {
        // A writable copy, because the call takes the user's name through a pointer that is not
        // const.
        std::wstring user = userId;
        DWORD attempts = 0;
        return provider->call(&CARD_DATA::pfnCardChangeAuthenticator, user.data(), current.data(),
                              static_cast<DWORD>(current.size()), replacement.data(),
                              static_cast<DWORD>(replacement.size()), 0, flags, &attempts);
    }

    // Fetches a new challenge on every call, so the value must be used before anything else is
    // sent to the card. It is computed from the initial key and stops being right once a test has
    // changed that key.
    Bytes response() { return provider->challengeResponse(adminKey()).value(); }

    void blockUserPin() {
        // The try limit is 5, so five wrong logins bring the count to 0. Their results are dropped
        // because the check below reads the count from the card.
        for (int i = 0; i < 5; ++i) (void)provider->login(ROLE_USER, kWrongPin);
        ASSERT_EQ(reader->card().pins.at(sim::kUser).triesLeft, 0);
    }

    // Whether only the role's PIN differs from the card as it was made.
    void expectOnlyChanged(sim::Role changed) const {
        // Compares the PIN values only, so tries may have been used up. The named role is skipped,
        // which means its new value needs a check of its own. With role 0 the tests demand that no
        // PIN changed at all.
        const sim::CardImage after = reader->card();
        for (const auto& [role, pin] : before.pins) {
            if (role != changed) EXPECT_EQ(after.pins.at(role).value, pin.value) << "role " << int(role);
        }
    }

    sim::CardImage before;
};

TEST_P(ChangePins, TheUserChangesThePinAndTheOldOneIsRefused) {
    const Outcome<DWORD> changed = changeEx(PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, kUserPin, ROLE_USER, kNewPin);
    ASSERT_EQ(changed.code, kOk);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, kNewPin);
    expectOnlyChanged(sim::kUser);
    // Logging out makes the next two logins depend on the PIN alone. The refused one costs a try,
    // which leaves enough for the one that must succeed.
    EXPECT_EQ(provider->logout(), kOk);
    EXPECT_EQ(provider->login(ROLE_USER, kUserPin).code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(provider->login(ROLE_USER, kNewPin).code, kOk);
}

TEST_P(ChangePins, AWrongOldPinCostsOneTryAndChangesNothing) {
    const Outcome<DWORD> refused = changeEx(PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, kWrongPin, ROLE_USER, kNewPin);
    EXPECT_EQ(refused.code, SCARD_W_WRONG_CHV);
    // One of the five tries is gone, in the returned count as well as on the card.
    EXPECT_EQ(refused.result, 4U);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, 4);
    expectOnlyChanged(0);
}

TEST_P(ChangePins, TheVersionFourCallChangesTheUsersPinNotTheAdministrators) {
    ASSERT_EQ(changeV4(L"user", kUserPin, kNewPin, CARD_AUTHENTICATE_PIN_PIN), kOk);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, kNewPin);
    expectOnlyChanged(sim::kUser);
    // The name is matched with its case: "user" worked above, "User" is an invalid parameter
    // although the current PIN given here is the right one.
    EXPECT_EQ(changeV4(L"User", kNewPin, kUserPin, CARD_AUTHENTICATE_PIN_PIN), SCARD_E_INVALID_PARAMETER);
}

TEST_P(ChangePins, TheAdministratorUnblocksTheUsersPin) {
    blockUserPin();
    // The response is an argument, so its challenge is fetched before the request starts and
    // nothing comes between the two.
    const Outcome<DWORD> unblocked = changeEx(PIN_CHANGE_FLAG_UNBLOCK, ROLE_ADMIN, response(), ROLE_USER, kNewPin);
    ASSERT_EQ(unblocked.code, kOk);
    const sim::Pin user = reader->card().pins.at(sim::kUser);
    EXPECT_EQ(user.value, kNewPin);
    EXPECT_EQ(user.triesLeft, user.tryLimit);
    expectOnlyChanged(sim::kUser);
    // The administrator's proof serves this one request and leaves no administrator login behind
    // on the card.
    EXPECT_FALSE(reader->status().verified.contains(sim::kAdministrator));
    EXPECT_EQ(provider->login(ROLE_USER, kUserPin).code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(provider->login(ROLE_USER, kNewPin).code, kOk);
}

TEST_P(ChangePins, TheVersionFourUnblockNeedsTheChallengeJustBefore) {
    blockUserPin();
    std::wstring user = L"user";
    // Fetched before the free space query on purpose: the query separates the response from its
    // challenge, and the unblock must then fail.
    Bytes answer = response();
    Bytes pin = kNewPin;
    CARD_FREE_SPACE_INFO space = {.dwVersion = CARD_FREE_SPACE_INFO_CURRENT_VERSION};
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardQueryFreeSpace, 0, &space), kOk);
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardUnblockPin, user.data(), answer.data(), 8, pin.data(),
                             static_cast<DWORD>(pin.size()), 0, CARD_AUTHENTICATE_PIN_CHALLENGE_RESPONSE),
              SCARD_W_WRONG_CHV);
    // The same request with a response to a new challenge succeeds, so the refusal above was about
    // the order of calls and not about the arguments.
    answer = response();
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardUnblockPin, user.data(), answer.data(), 8, pin.data(),
                             static_cast<DWORD>(pin.size()), 0, CARD_AUTHENTICATE_PIN_CHALLENGE_RESPONSE),
              kOk);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, kNewPin);
}

TEST_P(ChangePins, AWrongResponseUnblocksNothing) {
    blockUserPin();
    // Eight bytes, so the length is right, but made with another key and not from the card's
    // challenge.
    const Bytes wrong = encryptBlock(Bytes(24, 0x33), Bytes(8, 0));
    (void)response();
    // A challenge was fetched just above and its response dropped, so that one is pending when the
    // wrong response arrives. The 4 returned is the administrator's count, 5 less one; the user's
    // count stays at 0.
    const Outcome<DWORD> refused = changeEx(PIN_CHANGE_FLAG_UNBLOCK, ROLE_ADMIN, wrong, ROLE_USER, kNewPin);
    EXPECT_EQ(refused.code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(refused.result, 4U);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, 0);
}

TEST_P(ChangePins, TheAdministratorChangesTheKey) {
    // The administrator's secret is a key of 24 bytes and not a text like the user's PIN.
    const Bytes newKey = hex("A1A2A3A4A5A6A7A8B1B2B3B4B5B6B7B8C1C2C3C4C5C6C7C8");
    ASSERT_EQ(changeEx(PIN_CHANGE_FLAG_CHANGEPIN, ROLE_ADMIN, response(), ROLE_ADMIN, newKey).code, kOk);
    EXPECT_EQ(reader->card().pins.at(sim::kAdministrator).value, newKey);
    expectOnlyChanged(sim::kAdministrator);
    // Here the login is given the key itself, not a response made from it. The old key must fail
    // before the new one is tried.
    EXPECT_EQ(provider->login(ROLE_ADMIN, adminKey()).code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(provider->login(ROLE_ADMIN, newKey).code, kOk);
}

TEST_P(ChangePins, RequestsThatNameNoOperationAreRefused) {
    // Each row is a pair of roles or a flag value that describes no operation. The flag value 3
    // sets the change and the unblock bit together. The proof is the user's correct PIN
    // throughout, so a wrong PIN cannot be the reason for a refusal.
    const struct {
        DWORD flags;
        PIN_ID by;
        PIN_ID target;
    } cases[] = {
        {PIN_CHANGE_FLAG_UNBLOCK, 4, ROLE_ADMIN},
        {PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, ROLE_ADMIN},
        {PIN_CHANGE_FLAG_UNBLOCK, ROLE_USER, ROLE_USER},
        {3, ROLE_USER, ROLE_USER},
        {PIN_CHANGE_FLAG_CHANGEPIN, 8, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(changeEx(c.flags, c.by, kUserPin, c.target, kNewPin).code, SCARD_E_INVALID_PARAMETER)
            << c.flags << " " << c.by << " " << c.target;
    }
    expectOnlyChanged(0);
}

INSTANTIATE_TEST_SUITE_P(, ChangePins, testing::Values("plus", "plus-sm", "cc", "virtual", "net", "net6"),
                         cardTestName);

// On the CC card the PUK of role 4 unblocks the signature PIN of role 3.
TEST(PukUnblock, ThePukUnblocksTheSignaturePin) {
    const auto reader = sim::plugReader(sim::Variant::cc());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    // Taken before the PIN is blocked; this test has no fixture to keep a copy for it.
    const sim::CardImage before = reader->card();
    for (int i = 0; i < 5; ++i) (void)provider.login(sim::kSignatureRole, ascii("00000000"));
    ASSERT_EQ(reader->card().pins.at(sim::kSignatureRole).triesLeft, 0);

    Bytes puk = sim::initialPin(sim::kPukRole);
    Bytes pin = ascii("13572468");
    // The request below names role 4 as the one that proves itself and role 3 as the target. The
    // PUK is passed as it is, with no challenge.
    DWORD attempts = 0;
    ASSERT_EQ(
        provider.call(&CARD_DATA::pfnCardChangeAuthenticatorEx, PIN_CHANGE_FLAG_UNBLOCK, 4, puk.data(),
                      static_cast<DWORD>(puk.size()), 3, pin.data(), static_cast<DWORD>(pin.size()), 0, &attempts),
        kOk);
    const sim::CardImage after = reader->card();
    EXPECT_EQ(after.pins.at(sim::kSignatureRole).value, pin);
    // The user's PIN and the PUK must keep their values, which shows that the new value went to
    // role 3 alone.
    EXPECT_EQ(after.pins.at(sim::kUser).value, before.pins.at(sim::kUser).value);
    EXPECT_EQ(after.pins.at(sim::kPukRole).value, before.pins.at(sim::kPukRole).value);
    EXPECT_FALSE(reader->status().verified.contains(sim::kPukRole));
    EXPECT_EQ(provider.login(sim::kSignatureRole, sim::initialPin(sim::kSignatureRole)).code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(provider.login(sim::kSignatureRole, pin).code, kOk);
}

}  // namespace

namespace {

// A plus card lets a change set the try limit, within its policy; the other cards keep theirs.
TEST(ChangeRetryCount, OnlyAPlusCardTakesANewTryLimit) {
    // A limit of 3 is taken by the plus card and becomes its new limit. A limit of 16 is refused
    // there, and 3 is refused on the CC card; both then keep their limit of 5.
    const struct {
        const char* card;
        DWORD retries;
        // The table casts the error constants because they are signed, while a Code is made from a
        // DWORD.
        Code expected;
        uint8_t limit;
    } cases[] = {
        {"plus", 3, kOk, 3},
        {"plus", 16, Code{static_cast<DWORD>(SCARD_E_INVALID_PARAMETER)}, 5},
        {"cc", 3, Code{static_cast<DWORD>(SCARD_E_INVALID_PARAMETER)}, 5},
    };
    for (const auto& c : cases) {
        // A new card for each row, so that a limit set by one row cannot reach the next.
        const auto reader = sim::plugReader(sim::Variant::named(c.card));
        Provider provider(*reader);
        ASSERT_EQ(provider.acquire(), kOk);
        EXPECT_EQ(changeAuthenticatorEx(provider, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, kUserPin, ROLE_USER, kNewPin,
                                        c.retries)
                      .code,
                  c.expected)
            << c.card << " " << c.retries;
        EXPECT_EQ(reader->card().pins.at(sim::kUser).tryLimit, c.limit) << c.card << " " << c.retries;
    }
}

}  // namespace

namespace {

// A plus card's unblock sets the role's try limit again. The card's challenge holds for one command, so all that the
// unblock needs to know was read before the challenge was fetched.
TEST(AdministratorUnblock, SetsTheTryLimitInTheCommandRightAfterTheChallenge) {
    const auto reader = sim::plugReader(sim::Variant::plus());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    for (int i = 0; i < 5; ++i) (void)provider.login(ROLE_USER, kWrongPin);
    // Drops the commands of the acquisition and the failed logins, so the search below looks only
    // at what the unblock caused.
    reader->clearHistory();
    const Bytes answer = provider.challengeResponse(sim::initialPin(sim::kAdministrator)).value();
    ASSERT_EQ(changeAuthenticatorEx(provider, PIN_CHANGE_FLAG_UNBLOCK, ROLE_ADMIN, answer, ROLE_USER, kNewPin).code,
              kOk);

    const std::vector<sim::Command> sent = reader->commands();
    const auto challenge = std::ranges::find(sent, uint8_t{0x84}, &sim::Command::ins);  // GET CHALLENGE
    // If no challenge was sent, the search returns the end and the distance is 0. Demanding 3
    // makes sure that the two commands after the challenge exist before they are read.
    ASSERT_GE(std::distance(challenge, sent.end()), 3) << sim::describe(sent);
    EXPECT_EQ((challenge + 1)->ins, 0x82) << sim::describe(sent);  // EXTERNAL AUTHENTICATE with the response
    const sim::Command& unblock = *(challenge + 2);
    EXPECT_EQ(unblock.ins, 0x2C) << sim::describe(sent);  // RESET RETRY COUNTER
    EXPECT_EQ(unblock.p1, 0x90);
    ASSERT_FALSE(unblock.data.empty());
    const sim::Pin user = reader->card().pins.at(sim::kUser);
    // The first data byte carries the try limit, and the check above makes sure there is one.
    // Reading the limit from the card between challenge and response would have put another
    // command between them.
    EXPECT_EQ(unblock.data[0], user.tryLimit);
    EXPECT_EQ(user.triesLeft, user.tryLimit);
}

}  // namespace
