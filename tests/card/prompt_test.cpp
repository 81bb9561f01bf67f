// The PIN dialog that asks the holder for the signature PIN of a static-profile card, played through a real window:
// the holder types, cancels, mistypes, or finds the PIN locked; and the processes that must never show it.
#include <gmock/gmock.h>

#include "support/card_test.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/holder.h"

namespace {

using testing::ElementsAre;

constexpr std::wstring_view kAskSignaturePin = L"Smart Card PIN: Enter the Digital Signature PIN.";

class PinPrompt : public CardTest {
protected:
    void SetUp() override {
        bind(sim::Variant::cc());
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
    }

    // Making a signature key needs the signature PIN, which nobody has given yet.
    Code makeSignatureKey() { return provider->generateKey(0, AT_SIGNATURE, 2048); }

    uint8_t signatureTriesLeft() const { return reader->card().pins.at(sim::kSignatureRole).triesLeft; }
};

TEST_F(PinPrompt, TheTypedPinLogsTheRoleIn) {
    const Holder holder({Holder::type(std::string(sim::kSignaturePin))});
    ASSERT_EQ(makeSignatureKey(), kOk);
    EXPECT_THAT(holder.seen(), ElementsAre(kAskSignaturePin));
    EXPECT_EQ(signatureTriesLeft(), 5);
    // The typed PIN stays with the context: the next key needs no second prompt.
    EXPECT_EQ(provider->generateKey(1, AT_SIGNATURE, 2048), kOk);
    EXPECT_EQ(holder.seen().size(), 1u);
}

TEST_F(PinPrompt, ACancelSendsNothingToTheCard) {
    const sim::CardImage before = reader->card();
    const Holder holder({Holder::cancel()});
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(), ElementsAre(kAskSignaturePin));
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

TEST_F(PinPrompt, AWrongPinIsExplainedWithTheTriesLeft) {
    sim::CardImage expected = reader->card();
    expected.pins.at(sim::kSignatureRole).triesLeft = 4;
    const Holder holder({Holder::type("11112222")});
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(),
                ElementsAre(kAskSignaturePin, L"PIN Error: You entered an incorrect PIN.\nNumber of retries: 4"));
    EXPECT_EQ(sim::differences(expected, reader->card()), "");
}

TEST_F(PinPrompt, ALockedPinOpensNoDialog) {
    sim::CardImage card = reader->card();
    card.pins.at(sim::kSignatureRole).triesLeft = 0;
    bind(card);
    ASSERT_EQ(provider->login(ROLE_USER), kOk);
    const Holder holder;
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(), ElementsAre(L"PIN Error: Digital Signature PIN is locked."));
}

// Logon, LSA and service processes have nobody to ask.
class PinPromptInSystemProcess : public PinPrompt, public testing::WithParamInterface<const char*> {};

TEST_P(PinPromptInSystemProcess, ShowsNoWindow) {
    if (!runningAs(GetParam())) return;
    const Holder holder({Holder::type(std::string(sim::kSignaturePin))});
    EXPECT_EQ(makeSignatureKey(), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(, PinPromptInSystemProcess,
                         testing::Values("lsass.exe", "winlogon.exe", "LogonUI.exe", "svchost.exe"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

}  // namespace
