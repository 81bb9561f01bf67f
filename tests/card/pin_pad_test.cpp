#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>

#include "card/pin_requests.h"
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
        if (session != nullptr) sessionPin = provider->take(session, size);
        return code;
    }

    static Code loginWithSessionPin(Provider& provider, Bytes sessionPin) {
        DWORD attempts = 0;
        return provider.call(&CARD_DATA::pfnCardAuthenticateEx, ROLE_USER, CARD_AUTHENTICATE_SESSION_PIN,
                             sessionPin.data(), static_cast<DWORD>(sessionPin.size()), nullptr, nullptr, &attempts);
    }

    // In what went to the reader or came back, or in a trace, even as a secret item.
    bool pinWasInHost() const {
        const auto holdsPin = [](const Bytes& bytes) { return !std::ranges::search(bytes, kUserPin).empty(); };
        const bool onWire = std::ranges::any_of(reader->wire(), [&](const sim::Exchange& exchange) {
            return holdsPin(exchange.command) || holdsPin(exchange.answer);
        });
        const std::vector<TracedRecord> records = tracedRecords();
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
    EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
    if (net) reader->expect(sim::Person::types({kUserPin}));
    EXPECT_EQ(loginWithSessionPin(*second, sessionPin), kOk);
    EXPECT_TRUE(reader->status().verified.contains(sim::kUser));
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

// A signing reader is asked what it is once for each binding to it; later calls take that from the cache.
TEST_P(PinPadCard, ASigningReaderIsAskedWhatItIsOnce) {
    bind(variant(), {.kind = sim::ReaderKind::Signing});
    const auto askedTheReader = [&] {
        return std::ranges::count_if(reader->wire(), [](const sim::Exchange& exchange) {
            const Bytes& command = exchange.command;
            const bool features = command.size() >= 2 && command[0] == 0xFF && command[1] == 0xC2;
            const bool properties = command.size() >= 2 && command[0] == 0xD0 && command[1] == 0x39;
            return exchange.controlCode != 0 || features || properties;
        });
    };
    ASSERT_EQ(provider->getProperty(CP_CARD_PIN_INFO, ROLE_USER).code, kOk);
    EXPECT_GE(askedTheReader(), 1);
    reader->clearHistory();
    ASSERT_EQ(provider->getProperty(CP_CARD_PIN_INFO, ROLE_USER).code, kOk);
    ASSERT_EQ(provider->login(ROLE_USER, ascii(kUserPin)).code, kOk);
    EXPECT_EQ(askedTheReader(), 0);

    const std::unique_ptr<Provider> second = anotherContext();
    ASSERT_EQ(second->getProperty(CP_CARD_PIN_INFO, ROLE_USER).code, kOk);
    reader->clearHistory();
    ASSERT_EQ(second->getProperty(CP_CARD_PIN_INFO, ROLE_USER).code, kOk);
    EXPECT_EQ(askedTheReader(), 0);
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
        EXPECT_EQ(user.at(4), 1U) << "the PIN is typed on the pad";
        EXPECT_EQ(signingQuestions(), 1) << "context " << context;
    }
}

const std::string kNewPin = "Qu1llonPin";

class PinPadChange : public PinPadCard {
protected:
    // The card's commands that the pad built.
    size_t padCommands() const {
        return static_cast<size_t>(std::ranges::count_if(reader->commands(), &sim::Command::fromReader));
    }
};

// Windows gives no PIN at all when the holder is to type both on the pad.
TEST_P(PinPadChange, AChangeWithNoPinsIsTypedOnThePad) {
    for (const auto& [pinId, role, current] :
         {std::tuple{ROLE_USER, sim::kUser, kUserPin},
          std::tuple{PIN_ID(3), sim::kSignatureRole, std::string(sim::kSignaturePin)}}) {
        if (role == sim::kSignatureRole && std::string_view(GetParam()) != "cc") continue;
        SCOPED_TRACE(pinId);
        reader->clearHistory();
        const size_t asked = reader->timesPersonWasAsked();
        reader->expect(sim::Person::types({current, kNewPin, kNewPin}));
        reader->expect(sim::Person::types({kNewPin}));  // the login that follows the change
        EXPECT_EQ(changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_CHANGEPIN, pinId, {}, pinId, {}).code, kOk)
            << sim::describe(reader->commands());
        EXPECT_GE(reader->timesPersonWasAsked(), asked + 1);
        EXPECT_GE(padCommands(), 1U);
        EXPECT_EQ(reader->card().pins.at(role).value, ascii(kNewPin));
    }
}

// A PUK and a new PIN that the holder typed on screen are what the card gets; with neither, the pad asks for both.
using PinPadUnblock = PinPadChange;

TEST_P(PinPadUnblock, AnUnblockByPukUsesWhatWasTyped) {
    const Bytes puk = ascii(sim::kPuk);
    EXPECT_EQ(changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_UNBLOCK, PIN_ID(4), puk, PIN_ID(3), ascii(kNewPin)).code,
              kOk)
        << sim::describe(reader->commands());
    EXPECT_EQ(reader->timesPersonWasAsked(), 0U);
    EXPECT_EQ(padCommands(), 0U);
    EXPECT_EQ(reader->card().pins.at(sim::kSignatureRole).value, ascii(kNewPin));

    const std::string other = "Qu1llonPad";
    reader->expect(sim::Person::types({std::string(sim::kPuk), other, other}));
    EXPECT_EQ(changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_UNBLOCK, PIN_ID(4), {}, PIN_ID(3), {}).code, kOk)
        << sim::describe(reader->commands());
    EXPECT_EQ(reader->timesPersonWasAsked(), 1U);
    EXPECT_EQ(reader->card().pins.at(sim::kSignatureRole).value, ascii(other));
}

INSTANTIATE_TEST_SUITE_P(, PinPadChange, testing::Values("plus", "cc"), cardTestName);
INSTANTIATE_TEST_SUITE_P(, PinPadUnblock, testing::Values("cc"), cardTestName);

// A card that takes its PINs only under secure messaging, which the pad's own commands cannot carry.
class PinPadUnderSecureMessaging : public CardTest {
protected:
    void SetUp() override {
        setSetting("PinPadNotify", 2);
        bind(sim::Variant::plusSm(), {.kind = sim::ReaderKind::PinPad});
    }
};

TEST_F(PinPadUnderSecureMessaging, TheHolderTypesThePinOnScreen) {
    const Outcome<Bytes> info = provider->getProperty(CP_CARD_PIN_INFO, ROLE_USER);
    ASSERT_EQ(info.code, kOk);
    PIN_INFO pinInfo{};
    ASSERT_EQ(info.result.size(), sizeof(pinInfo));
    std::memcpy(&pinInfo, info.result.data(), sizeof(pinInfo));
    EXPECT_EQ(pinInfo.PinType, AlphaNumericPinType);

    reader->clearHistory();
    EXPECT_EQ(provider->login(ROLE_USER, ascii(kUserPin)).code, kOk) << sim::describe(reader->commands());
    EXPECT_TRUE(reader->status().verified.contains(sim::kUser));

    EXPECT_EQ(changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, ascii(kUserPin), ROLE_USER,
                                    ascii(kNewPin))
                  .code,
              kOk);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, ascii(kNewPin));
    EXPECT_EQ(reader->timesPersonWasAsked(), 0U);
}

}  // namespace
