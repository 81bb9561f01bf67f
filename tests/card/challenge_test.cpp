/*
 * Runs the administrator's challenge-response login against simulated cards of several kinds. The
 * helpers fetch a challenge, compute the response from a key and send it through the older or the
 * version 6 call. The tests compare the returned code and tries with what the simulated card
 * itself holds. A response is good only directly after its challenge, so no other call may come
 * between fetching and answering.
 */
#include <gmock/gmock.h>

#include "card/pin_requests.h"
#include "support/card_test.h"

namespace {

// The count expected after a success. The helpers start their variable at 0, so finding this value
// proves that the call wrote it.
constexpr DWORD kNoAttempts = 0xFFFFFFFF;

class Challenge : public EachCard<> {
protected:
    void SetUp() override { bind(variant()); }

    Bytes adminKey() const { return sim::initialPin(sim::kAdministrator); }

    // Takes the response by value because the call wants a pointer to writable bytes.
    Outcome<DWORD> answer(Bytes response) {
        DWORD attempts = 0;
        const Code code = provider->call(&CARD_DATA::pfnCardAuthenticateChallenge, response.data(),
                                         static_cast<DWORD>(response.size()), &attempts);
        return {code, attempts};
    }

    Outcome<DWORD> answerEx(Bytes response) {
        DWORD attempts = 0;
        const Code code = provider->call(&CARD_DATA::pfnCardAuthenticateEx, ROLE_ADMIN, 0, response.data(),
                                         static_cast<DWORD>(response.size()), nullptr, nullptr, &attempts);
        return {code, attempts};
    }

    // The response to a challenge of CardGetChallengeEx.
    Bytes responseEx() {
        BYTE* challenge = nullptr;
        DWORD size = 0;
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns Bytes.
        EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetChallengeEx, ROLE_ADMIN, &challenge, &size, 0), kOk);
        return encryptBlock(adminKey(), provider->take(challenge, size));
    }

    // Asks the simulated card and not the provider, so a login that the provider merely believes
    // in would not count.
    bool adminLoggedIn() const { return reader->status().verified.contains(sim::kAdministrator); }
};

TEST_P(Challenge, TheRightResponseLogsTheAdministratorIn) {
    const Outcome<DWORD> result = answer(provider->challengeResponse(adminKey()).value());
    EXPECT_EQ(result.code, kOk);
    EXPECT_EQ(result.result, kNoAttempts);
    EXPECT_TRUE(adminLoggedIn());
}

TEST_P(Challenge, AWrongResponseCostsOneTry) {
    // The response is well formed but made with another key, so it costs a try: 5 becomes 4, both
    // in the reported count and on the card.
    Bytes response = provider->challengeResponse(Bytes(24, 0x55)).value();
    const Outcome<DWORD> result = answer(response);
    EXPECT_EQ(result.code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(result.result, 4U);
    EXPECT_EQ(reader->card().pins.at(sim::kAdministrator).triesLeft, 4);
    EXPECT_FALSE(adminLoggedIn());
}

TEST_P(Challenge, AResponseCountsOnlyRightAfterItsChallenge) {
    const Bytes response = provider->challengeResponse(adminKey()).value();
    CARD_FREE_SPACE_INFO space = {.dwVersion = CARD_FREE_SPACE_INFO_CURRENT_VERSION};
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardQueryFreeSpace, 0, &space), kOk);
    // Counted after the free space query, so that a difference could come only from the answer.
    // The response was right for its challenge, yet it is refused without a command and all 5
    // tries remain.
    const size_t before = commandCount();
    EXPECT_EQ(answer(response).code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(commandCount(), before) << "the card was asked";
    EXPECT_EQ(reader->card().pins.at(sim::kAdministrator).triesLeft, 5);
}

TEST_P(Challenge, TheVersionSixChallengeIsAnsweredThroughTheVersionSixCall) {
    // Each answer fetches its own challenge, since the refused attempt cannot be repeated with the
    // same response.
    EXPECT_EQ(answer(responseEx()).code, SCARD_W_WRONG_CHV);
    EXPECT_FALSE(adminLoggedIn());
    EXPECT_EQ(answerEx(responseEx()).code, kOk);
    EXPECT_TRUE(adminLoggedIn());
    // Either challenge will do for it.
    EXPECT_EQ(provider->logout(PIN_SET_ALL_ROLES), kOk);
    EXPECT_EQ(answerEx(provider->challengeResponse(adminKey()).value()).code, kOk);
}

TEST_P(Challenge, AResponseHasEightBytes) {
    Bytes response = responseEx();
    // Seven bytes count as a wrong response in the version 6 call, while nine bytes in the older
    // call are an invalid parameter.
    response.pop_back();
    EXPECT_EQ(answerEx(response).code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(answer(provider->challengeResponse(adminKey()).value() + hex("00")).code, SCARD_E_INVALID_PARAMETER);
}

TEST_P(Challenge, OnlyTheAdministratorAndRoleFiveHaveChallenges) {
    BYTE* challenge = nullptr;
    DWORD size = 0;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetChallengeEx, ROLE_USER, &challenge, &size, 0),
              SCARD_E_INVALID_PARAMETER);
    // The role is a valid one here; the last argument, 1 and not 0, causes the refusal.
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetChallengeEx, ROLE_ADMIN, &challenge, &size, 1),
              SCARD_E_INVALID_PARAMETER);
}

INSTANTIATE_TEST_SUITE_P(, Challenge, testing::Values("plus", "plus-sm", "cc", "virtual", "net", "net6"), cardTestName);

// On an SIS profile a PUK unblocks the user's PIN, and the card has no administrator to answer a challenge.
TEST(ChallengeOnSis, AnSisProfileWithAPukHasNoAdministrator) {
    sim::Variant variant = sim::Variant::plus();
    variant.sis = sim::Sis::PukUnblocks;
    const auto reader = sim::plugReader(variant);
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    BYTE* challenge = nullptr;
    DWORD size = 0;
    EXPECT_EQ(provider.call(&CARD_DATA::pfnCardGetChallenge, &challenge, &size), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(challenge, nullptr);
    // Eight bytes is the accepted length, so the refusal is not about the size of the response.
    Bytes response(8, 0);
    EXPECT_EQ(
        provider.call(&CARD_DATA::pfnCardAuthenticateEx, ROLE_ADMIN, 0, response.data(), 8, nullptr, nullptr, nullptr),
        SCARD_E_INVALID_PARAMETER);
}

}  // namespace
