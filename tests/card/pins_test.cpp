/*
 * Checks how logins, wrong entries, blocking and logouts made through the driver's exports show up
 * on simulated cards. The Pins fixture binds a card of each listed variant and compares two views
 * after a call: the code and attempts that the provider returns, and the try counter and verified
 * roles that the reader holds. The PinLogout tests plug in a reader of their own, and two of them
 * inject faults into the VERIFY command, so that a logout is refused or an answer is lost after
 * the card has acted.
 */
#include <gmock/gmock.h>

#include "support/card_test.h"

namespace {

// The attempts that an accepted login reports. Zero would not do, since it is what a blocked PIN
// reports.
constexpr DWORD kNoAttempts = 0xFFFFFFFF;

const Bytes kUserPin = ascii("24681357");
const Bytes kWrongPin = ascii("11112222");

class Pins : public EachCard<> {
protected:
    void SetUp() override { bind(variant()); }

    uint8_t triesLeft(sim::Role role) const { return reader->card().pins.at(role).triesLeft; }

    // Logs in by role name through CardAuthenticatePin, which takes no PIN_ID. The name and the
    // PIN are copied into locals because the export wants writable buffers.
    Outcome<DWORD> loginV4(const Bytes& pin) {
        DWORD attempts = 0;
        std::wstring user = L"user";
        Bytes data = pin;
        const Code code = provider->call(&CARD_DATA::pfnCardAuthenticatePin, user.data(), data.data(),
                                         static_cast<DWORD>(data.size()), &attempts);
        return {code, attempts};
    }
};

// The counter starts at 5, so the first wrong entry leaves 4 and the second 3, in the driver's
// answer and on the card alike.
TEST_P(Pins, OneWrongEntryCostsOneTryAndTheRightOneRestoresThem) {
    for (int wrong = 1; wrong <= 2; ++wrong) {
        const Outcome<DWORD> refused = provider->login(ROLE_USER, kWrongPin);
        EXPECT_EQ(refused.code, SCARD_W_WRONG_CHV);
        EXPECT_EQ(refused.result, 5U - wrong);
        EXPECT_EQ(triesLeft(sim::kUser), 5 - wrong);
    }
    const Outcome<DWORD> accepted = provider->login(ROLE_USER, kUserPin);
    EXPECT_EQ(accepted.code, kOk);
    EXPECT_EQ(accepted.result, kNoAttempts);
    EXPECT_EQ(triesLeft(sim::kUser), 5);
    EXPECT_TRUE(reader->status().verified.contains(sim::kUser));
}

TEST_P(Pins, AVersionFourLoginCountsTriesToo) {
    const Outcome<DWORD> refused = loginV4(kWrongPin);
    EXPECT_EQ(refused.code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(refused.result, 4U);
    EXPECT_EQ(loginV4(kUserPin).code, kOk);
}

TEST_P(Pins, ABlockedPinStaysBlockedForTheRightPin) {
    // Four wrong entries take the counter from 5 to 1, and the fifth uses the last try.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(provider->login(ROLE_USER, kWrongPin).code, SCARD_W_WRONG_CHV);
    const Outcome<DWORD> last = provider->login(ROLE_USER, kWrongPin);
    // Either code will do for the entry that uses up the tries; what counts is that none remain.
    EXPECT_THAT(last.code.value, testing::AnyOf(SCARD_W_WRONG_CHV, SCARD_W_CHV_BLOCKED));
    EXPECT_EQ(last.result, 0U);
    const Outcome<DWORD> right = provider->login(ROLE_USER, kUserPin);
    EXPECT_EQ(right.code, SCARD_W_CHV_BLOCKED);
    EXPECT_EQ(right.result, 0U);
    EXPECT_EQ(triesLeft(sim::kUser), 0);
}

TEST_P(Pins, LogoutEndsTheLoginOnTheCard) {
    ASSERT_EQ(provider->login(ROLE_USER, kUserPin).code, kOk);
    std::wstring user = L"user";
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardDeauthenticate, user.data(), 0), kOk);
    EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
    // Nobody is logged in now, which is no failure.
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardDeauthenticate, user.data(), 0), kOk);
    EXPECT_EQ(provider->logout(PIN_SET_ALL_ROLES), kOk);
}

INSTANTIATE_TEST_SUITE_P(, Pins, testing::Values("plus", "plus-sm", "cc", "virtual", "net", "net6"), cardTestName);

// Windows resets the card when a logout fails, so that nobody finds the role still logged in.
TEST(PinLogout, ALogoutThatTheCardRefusesIsAFailure) {
    const auto reader = sim::plugReader(sim::Variant::plus());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    const auto refuseLogouts = [&reader] {
        // Byte 2 of a command is P1, and VERIFY (0x21) with P1 0xFF withdraws a verification. A
        // VERIFY with another P1 goes through, so the fault hits logouts alone.
        reader->inject(
            {.kind = sim::Fault::Kind::Refusal, .times = 8, .ins = 0x21, .when = [](const sim::Exchange& exchange) {
                 return exchange.command.at(2) == 0xFF;
             }});
    };
    std::wstring user = L"user";

    ASSERT_EQ(provider.login(ROLE_USER, kUserPin).code, kOk);
    refuseLogouts();
    EXPECT_NE(provider.call(&CARD_DATA::pfnCardDeauthenticate, user.data(), 0), kOk);
    reader->clearFaults();

    ASSERT_EQ(provider.login(ROLE_USER, kUserPin).code, kOk);
    refuseLogouts();
    EXPECT_NE(provider.logout(PIN_SET_ALL_ROLES), kOk);
    // Refusals that were not used up must go, or the logout below would fail as well.
    reader->clearFaults();
    EXPECT_EQ(provider.logout(PIN_SET_ALL_ROLES), kOk);
}

// The card took the PIN but its answer was lost: the caller is told that the login failed, so the card must not keep
// it.
TEST(PinLogout, ALoginWhoseAnswerWasLostStaysOnNoCard) {
    const auto reader = sim::plugReader(sim::Variant::plus());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    // A header with a length byte is 5 bytes, so a longer command is one that carries a PIN.
    reader->inject({.kind = sim::Fault::Kind::TransportError,
                    .ins = 0x21,
                    .when = [](const sim::Exchange& exchange) { return exchange.command.size() > 5; },
                    .afterExecution = true});
    EXPECT_NE(provider.login(ROLE_USER, kUserPin).code, kOk);
    // Shows that the fault was used, so the failure above comes from the lost answer.
    EXPECT_EQ(reader->pendingFaults(), 0U);
    EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
    EXPECT_EQ(provider.logout(PIN_SET_ALL_ROLES), kOk);
}

TEST(PinLogout, PinSetsBeyondOneByteAreRefused) {
    const auto reader = sim::plugReader(sim::Variant::plus());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    EXPECT_EQ(provider.logout(0x100), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider.logout(0), SCARD_E_INVALID_PARAMETER);
    ASSERT_EQ(provider.login(ROLE_USER, kUserPin).code, kOk);
    EXPECT_EQ(provider.logout(0x01), kOk);
    EXPECT_TRUE(reader->status().verified.contains(sim::kUser)) << "bit 0 names no PIN";
}

}  // namespace
