// The call sequences of Windows' own callers: the base provider's unblock, the key storage provider's key creation in
// a silent context, and the refusals that they must be able to tell apart.
#include <gmock/gmock.h>

#include <algorithm>

#include "card/pin_requests.h"
#include "support/card_test.h"
#include "support/holder.h"

namespace {

const Bytes kNewPin = ascii("Qu1llonPin");

class UnblockAfterChallenge : public EachCard<> {
protected:
    void SetUp() override { bind(variant()); }

    Bytes adminKey() const { return sim::initialPin(sim::kAdministrator); }

    Bytes challenge(bool ex) {
        BYTE* data = nullptr;
        DWORD size = 0;
        const Code code = ex ? provider->call(&CARD_DATA::pfnCardGetChallengeEx, ROLE_ADMIN, &data, &size, 0)
                             : provider->call(&CARD_DATA::pfnCardGetChallenge, &data, &size);
        EXPECT_EQ(code, kOk);
        return provider->take(data, size);
    }

    // What the card saw from its challenge on: the challenge must be followed by the command that carries the response.
    void expectResponseRightAfterChallenge() const {
        const std::vector<sim::Command> sent = reader->commands();
        const auto asked = std::ranges::find(sent, uint8_t{0x84}, &sim::Command::ins);  // GET CHALLENGE
        if (asked == sent.end()) return;  // the .NET card asks through its method call
        ASSERT_NE(asked + 1, sent.end()) << sim::describe(sent);
        EXPECT_EQ((asked + 1)->ins, 0x82) << sim::describe(sent);  // EXTERNAL AUTHENTICATE
    }

    void expectUnblocked() const {
        const sim::Pin user = reader->card().pins.at(sim::kUser);
        EXPECT_EQ(user.value, kNewPin);
        EXPECT_EQ(user.triesLeft, user.tryLimit);
    }
};

// A context that has read nothing yet: the base provider's unblock right after it acquired.
TEST_P(UnblockAfterChallenge, TheVersionFourUnblockTakesTheRightResponseTheFirstTime) {
    reader->clearHistory();
    Bytes response = encryptBlock(adminKey(), challenge(false));
    std::wstring user = L"user";
    Bytes pin = kNewPin;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardUnblockPin, user.data(), response.data(),
                             static_cast<DWORD>(response.size()), pin.data(), static_cast<DWORD>(pin.size()), 0,
                             CARD_AUTHENTICATE_PIN_CHALLENGE_RESPONSE),
              kOk);
    expectResponseRightAfterChallenge();
    expectUnblocked();
}

TEST_P(UnblockAfterChallenge, TheVersionSixUnblockTakesTheRightResponseTheFirstTime) {
    reader->clearHistory();
    const Bytes response = encryptBlock(adminKey(), challenge(true));
    EXPECT_EQ(changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_UNBLOCK, ROLE_ADMIN, response, ROLE_USER, kNewPin).code,
              kOk);
    expectResponseRightAfterChallenge();
    expectUnblocked();
}

INSTANTIATE_TEST_SUITE_P(, UnblockAfterChallenge, testing::Values("plus", "plus-sm", "cc", "virtual", "net"),
                         cardTestName);

// A key storage provider that logged in silently must get a refusal, never a window, when the new key needs a PIN
// that nobody gave.
class SilentContext : public CardTest {
protected:
    void SetUp() override {
        bind(sim::Variant::cc());
        Bytes pin = sim::initialPin(sim::kUser);
        DWORD attempts = 0;
        ASSERT_EQ(provider->call(&CARD_DATA::pfnCardAuthenticateEx, ROLE_USER, CARD_PIN_SILENT_CONTEXT, pin.data(),
                                 static_cast<DWORD>(pin.size()), nullptr, nullptr, &attempts),
                  kOk);
    }
};

TEST_F(SilentContext, AnEcdsaKeyThatNeedsTheSignaturePinIsRefusedWithoutAWindow) {
    for (const DWORD keySpec : {AT_ECDSA_P256, AT_ECDSA_P384, AT_ECDSA_P521}) {
        const Holder holder({Holder::type(std::string(sim::kSignaturePin))});
        EXPECT_EQ(provider->call(&CARD_DATA::pfnCardCreateContainerEx, 1, CARD_CREATE_CONTAINER_KEY_GEN, keySpec, 0,
                                 nullptr, ROLE_USER),
                  SCARD_W_SECURITY_VIOLATION)
            << keySpec;
        EXPECT_THAT(holder.seen(), testing::IsEmpty()) << keySpec;
    }
}

}  // namespace
