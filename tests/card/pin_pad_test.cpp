/*
 * Drives PIN entry on a reader's own pad, with a simulated person who types or cancels, and checks
 * that the digits stay out of the exchanges and the trace. A pad login in one context yields a
 * session PIN, which a second context presents once the first has logged out. The person's action
 * has to be queued before the call that asks for it. The last test stands outside the fixture and
 * plugs its own reader.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "support/card_test.h"
#include "support/trace_reader.h"

namespace {

const std::string kUserPin(sim::kUserPin);

class PinPadCard : public EachCard<> {
protected:
    void SetUp() override {
        setSetting("PinPadNotify", 2);  // no notice of the pad, which tests cannot see
        bind(variant(), {.kind = sim::ReaderKind::PinPad});
        reader->clearHistory();
    }

    Code generateSessionPin(Bytes& sessionPin) {
        BYTE* session = nullptr;
        DWORD size = 0;
        DWORD attempts = 0;
        const Code code =
            provider->call(&CARD_DATA::pfnCardAuthenticateEx, ROLE_USER, CARD_AUTHENTICATE_GENERATE_SESSION_PIN,
                           nullptr, 0, &session, &size, &attempts);
        // The pointer stays null when the call hands nothing out, and the caller's bytes are then
        // left as they were, which the cancel test relies on.
        if (session != nullptr) sessionPin = provider->take(session, size);
        return code;
    }

    // Takes the context as an argument, hiding the fixture's own, and the PIN by value because the
    // call wants a writable buffer.
    static Code loginWithSessionPin(Provider& provider, Bytes sessionPin) {
        DWORD attempts = 0;
        return provider.call(&CARD_DATA::pfnCardAuthenticateEx, ROLE_USER, CARD_AUTHENTICATE_SESSION_PIN,
                             sessionPin.data(), static_cast<DWORD>(sessionPin.size()), nullptr, nullptr, &attempts);
    }

    // In what went to the reader or came back, or in a trace, even as a secret item.
    bool pinWasInHost() const {
        // The search returns an empty range when the PIN does not occur as one unbroken run.
        const auto holdsPin = [](const Bytes& bytes) { return !std::ranges::search(bytes, kUserPin).empty(); };
        const bool onWire = std::ranges::any_of(reader->wire(), [&](const sim::Exchange& exchange) {
            return holdsPin(exchange.command) || holdsPin(exchange.answer);
        });
        const std::vector<TracedRecord> records = tracedRecords();
        // With no records the search below would find nothing and prove nothing, so an empty trace
        // fails the test.
        EXPECT_FALSE(records.empty());
        const bool traced = std::ranges::any_of(records, [&](const TracedRecord& record) {
            return std::ranges::any_of(record.items, [&](const TracedItem& item) { return holdsPin(item.value); });
        });
        return onWire || traced;
    }
};

TEST_P(PinPadCard, TheSessionPinOfAPadLoginLogsInAnotherContext) {
    if (!runningTraced()) return;
    const bool net = variant().kind == sim::CardKind::Net;
    reader->expect(sim::Person::types({kUserPin}));
    Bytes sessionPin;
    ASSERT_EQ(generateSessionPin(sessionPin), kOk);
    EXPECT_TRUE(reader->status().verified.contains(sim::kUser));
    // The .NET card gives no session value: its value says that the PIN is typed on the pad again.
    if (net) {
        EXPECT_EQ(sessionPin, Bytes(19, 0xFF) + Bytes{0x01});
    } else {
        EXPECT_EQ(sessionPin.size(), 8U);
    }

    const std::unique_ptr<Provider> second = anotherContext();
    ASSERT_EQ(provider->logout(), kOk);
    // Shows that the login seen further down comes from the session PIN, not from the first
    // context's login.
    EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
    if (net) reader->expect(sim::Person::types({kUserPin}));
    EXPECT_EQ(loginWithSessionPin(*second, sessionPin), kOk);
    EXPECT_TRUE(reader->status().verified.contains(sim::kUser));
    // The .NET card asks once for each of the two logins, the others only for the first.
    EXPECT_EQ(reader->timesPersonWasAsked(), net ? 2U : 1U);
    EXPECT_FALSE(pinWasInHost());
}

TEST_P(PinPadCard, ACancelOnThePadLogsNobodyIn) {
    reader->expect(sim::Person::cancels());
    Bytes sessionPin;
    EXPECT_EQ(generateSessionPin(sessionPin), SCARD_E_CANCELLED);
    EXPECT_TRUE(sessionPin.empty());
    EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, 5);
}

INSTANTIATE_TEST_SUITE_P(, PinPadCard, testing::Values("plus", "cc", "net"), cardTestName);

// A pin pad that answers the signing reader's question itself with 6400 is a pin pad, and is asked only once.
TEST(RefusingPinPad, IsAPinPadAndIsRemembered) {
    const auto reader =
        sim::plugReader(sim::Variant::cc(), {.kind = sim::ReaderKind::PinPad, .answerToSigningCommands = 0x6400});
    const auto signingQuestions = [&] {
        return std::ranges::count_if(reader->wire(),
                                     [](const sim::Exchange& e) { return !e.command.empty() && e.command[0] == 0xD0; });
    };
    for (int context = 0; context < 2; ++context) {
        Provider provider(*reader);
        ASSERT_EQ(provider.acquire(), kOk);
        const Bytes user = provider.getProperty(L"PIN Information", ROLE_USER).value();
        // Offset 4 of PIN_INFO is the low byte of PinType, where 1 is ExternalPinType.
        EXPECT_EQ(user.at(4), 1U) << "the PIN is typed on the pad";
        // The wire history runs on across both rounds, so a second context that asked again would
        // make the count 2.
        EXPECT_EQ(signingQuestions(), 1) << "context " << context;
    }
}

}  // namespace
