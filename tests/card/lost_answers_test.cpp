// Under secure messaging the protected answer to a PIN command can come back as a bare status word, as a lost session
// or a reader's glitch gives, before the card ran the command or after. Whatever the card did, one call costs the PIN
// at most one try, a right PIN is never called wrong, and a change is reported done exactly when the card holds it.
#include <gmock/gmock.h>

#include "card/pin_requests.h"
#include "support/card_test.h"

namespace {

const Bytes kUserPin = sim::initialPin(sim::kUser);
const Bytes kWrongPin = ascii("11112222");
const Bytes kNewPin = ascii("Qu1llonPin");

constexpr uint8_t kVerify = 0x21;
constexpr uint8_t kChange = 0x24;

struct LostAnswer {
    uint16_t status;
    bool afterExecution;
};

std::string nameOf(const testing::TestParamInfo<LostAnswer>& info) {
    char name[32];
    std::snprintf(name, sizeof name, "%04X_%s", info.param.status, info.param.afterExecution ? "After" : "Before");
    return name;
}

class LostAnswers : public CardTest, public testing::WithParamInterface<LostAnswer> {
protected:
    void SetUp() override { bind(sim::Variant::plusSm()); }

    void loseTheAnswerTo(uint8_t ins) {
        reader->inject({.kind = sim::Fault::Kind::BareStatus,
                        .ins = ins,
                        .afterExecution = GetParam().afterExecution,
                        .status = GetParam().status});
    }

    uint8_t triesLeft() const { return reader->card().pins.at(sim::kUser).triesLeft; }
    Bytes pinOnCard() const { return reader->card().pins.at(sim::kUser).value; }
};

TEST_P(LostAnswers, ARightPinIsNeverCalledWrongAndCostsNoTry) {
    const uint8_t before = triesLeft();
    loseTheAnswerTo(kVerify);
    const Code code = provider->login(ROLE_USER, kUserPin).code;
    EXPECT_NE(code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(triesLeft(), before);
    // The next call finds the card working and logs in.
    if (code != kOk) EXPECT_EQ(provider->login(ROLE_USER, kUserPin).code, kOk);
}

TEST_P(LostAnswers, AWrongPinCostsOneTryAtMost) {
    const uint8_t before = triesLeft();
    loseTheAnswerTo(kVerify);
    EXPECT_NE(provider->login(ROLE_USER, kWrongPin).code, kOk);
    EXPECT_LE(before - triesLeft(), 1);
}

// The card still holds the user's earlier login, which says nothing of the PIN presented now.
TEST_P(LostAnswers, AWrongPinIsRefusedWhileTheUserIsLoggedIn) {
    ASSERT_EQ(provider->login(ROLE_USER), kOk);
    const uint8_t before = triesLeft();
    loseTheAnswerTo(kVerify);
    EXPECT_NE(provider->login(ROLE_USER, kWrongPin).code, kOk);
    EXPECT_LE(before - triesLeft(), 1);
}

TEST_P(LostAnswers, AChangeIsReportedDoneExactlyWhenTheCardHoldsIt) {
    const uint8_t before = triesLeft();
    loseTheAnswerTo(kChange);
    const Code code =
        changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, kUserPin, ROLE_USER, kNewPin).code;
    EXPECT_NE(code, SCARD_W_WRONG_CHV);
    EXPECT_LE(before - triesLeft(), 1);
    EXPECT_EQ(pinOnCard(), code == kOk ? kNewPin : kUserPin) << "the call answered " << code;
}

TEST_P(LostAnswers, AChangeWithAWrongPinCostsOneTryAtMostAndChangesNothing) {
    const uint8_t before = triesLeft();
    loseTheAnswerTo(kChange);
    EXPECT_NE(
        changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, kWrongPin, ROLE_USER, kNewPin).code,
        kOk);
    EXPECT_LE(before - triesLeft(), 1);
    EXPECT_EQ(pinOnCard(), kUserPin);
}

INSTANTIATE_TEST_SUITE_P(, LostAnswers,
                         testing::Values(LostAnswer{0x6982, false}, LostAnswer{0x6982, true}, LostAnswer{0x6985, false},
                                         LostAnswer{0x6985, true}, LostAnswer{0x6D00, false}, LostAnswer{0x6D00, true},
                                         LostAnswer{0x6E00, false}, LostAnswer{0x6E00, true}, LostAnswer{0x6A86, false},
                                         LostAnswer{0x6A86, true}),
                         nameOf);

// The administrator's response is a credential too: a lost answer to it is never taken for a wrong one.
TEST_P(LostAnswers, TheAdministratorsRightResponseIsNeverCalledWrong) {
    const uint8_t before = reader->card().pins.at(sim::kAdministrator).triesLeft;
    const Outcome<Bytes> response = provider->challengeResponse(sim::initialPin(sim::kAdministrator));
    ASSERT_EQ(response.code, kOk);
    reader->inject({.kind = sim::Fault::Kind::BareStatus,
                    .ins = uint8_t{0x82},
                    .afterExecution = GetParam().afterExecution,
                    .status = GetParam().status});
    const Code code =
        changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_UNBLOCK, ROLE_ADMIN, response.result, ROLE_USER, kNewPin).code;
    EXPECT_NE(code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(reader->card().pins.at(sim::kAdministrator).triesLeft, before);
}

// The administrator's logout spends no try: a session lost before it is renewed and the logout sent again.
using LostLogoutAnswer = CardTest;
TEST_F(LostLogoutAnswer, AnAdministratorsLogoutIsSentAgainInANewSession) {
    bind(sim::Variant::plusSm());
    ASSERT_EQ(provider->login(ROLE_ADMIN), kOk);
    reader->inject({.kind = sim::Fault::Kind::BareStatus, .ins = 0x82, .status = 0x6982});
    EXPECT_EQ(provider->logout(PIN_SET_ALL_ROLES), kOk);
}

}  // namespace
