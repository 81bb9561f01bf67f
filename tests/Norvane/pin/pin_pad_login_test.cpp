#include <gtest/gtest.h>

#include <algorithm>

#include "Norvane/md/pins.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/pin_flows.h"
#include "Norvane/pin/pin_pad.h"
#include "Norvane/pin/pin_status.h"
#include "support/engine_test.h"
#include "support/pin_context.h"

namespace {

const std::string kUserPin(sim::kUserPin);
const std::string kNewPin = "86427531";
const Bytes kAdminKey = countingBytes(24, 1);

constexpr uint32_t kVerifyPinCode = 0x313618;
constexpr uint32_t kModifyPinCode = 0x31361C;

class PinPadTest : public PinContextTest {
protected:
    void bindPad(const sim::Variant& variant, sim::ReaderOptions options = {}) {
        options.kind = sim::ReaderKind::PinPad;
        bind(variant, options);
        reader->clearHistory();
    }

    // The structures handed to the pad for one feature.
    std::vector<Bytes> structuresSent(uint32_t code) const {
        std::vector<Bytes> sent;
        for (const sim::Exchange& exchange : reader->wire()) {
            if (exchange.controlCode == code) sent.push_back(exchange.command);
        }
        return sent;
    }

    // The commands that the pad built around what was typed.
    std::vector<sim::Command> commandsFromPad() const {
        std::vector<sim::Command> built;
        for (const sim::Command& command : reader->commands()) {
            if (command.fromReader) built.push_back(command);
        }
        return built;
    }

    // Nothing that the host sent or received holds one of the typed PINs.
    void expectNoPinInHost(std::initializer_list<std::string> pins) const {
        for (const sim::Exchange& exchange : reader->wire()) {
            for (const std::string& pin : pins) {
                for (const Bytes* bytes : {&exchange.command, &exchange.answer}) {
                    EXPECT_TRUE(std::ranges::search(*bytes, pin).empty()) << toHex(*bytes);
                }
            }
        }
    }

    int triesOf(sim::Role role) const { return reader->card().pins.at(role).triesLeft; }
};

class PadLogin : public PinPadTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { bindPad(sim::Variant::named(GetParam())); }
};

TEST_P(PadLogin, TheUserTypesThePinOnThePad) {
    const bool net = std::string_view(GetParam()) == "net";
    reader->expect(sim::Person::types({kUserPin}));
    ASSERT_EQ(nrv_LoginRole(*ctx, NrvRole::User, std::nullopt), VXR_OK);
    EXPECT_TRUE(reader->status().verified.contains(sim::kUser));
    EXPECT_TRUE(ctx->login.of(NrvRole::User).loggedIn);
    ASSERT_EQ(commandsFromPad().size(), 1U);
    EXPECT_EQ(commandsFromPad()[0].ins, 0x20);
    expectNoPinInHost({kUserPin});

    // The file-system card gave a session value for the pad's PIN, which logs the user in again unasked.
    EXPECT_EQ(ctx->login.msSession, !net);
    if (net) return;
    const bool plus = reader->card().chip.isPlus();
    EXPECT_EQ(commandsFromPad()[0].p1, plus ? 0xF9 : 0xFC);
    ctx->login.of(NrvRole::User).loggedIn = false;
    reader->dropSecureSession();
    ASSERT_EQ(nrv_ensureLoginRole(*ctx, NrvRole::User), VXR_OK);
    EXPECT_EQ(reader->timesPersonWasAsked(), 1U);
}

TEST_P(PadLogin, WhatThePersonDoesDecidesTheResult) {
    struct Case {
        sim::Person person;
        VxResult result;
        int triesLeft;
    };
    // Only the wrong PIN costs a try.
    const Case cases[] = {
        {sim::Person::cancels(), CKR_FUNCTION_CANCELED, 5},
        {sim::Person::timesOut(), CKR_PIN_INVALID, 5},
        {sim::Person::outlastsTheDriver(), CKR_DEVICE_REMOVED, 5},
        {sim::Person::types({"11112222"}), VXR_PIN_INCORRECT, 4},
    };
    for (const Case& c : cases) {
        reader->expect(c.person);
        EXPECT_EQ(nrv_authenticateRole(*ctx, NrvRole::User, std::nullopt), c.result);
        EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
        EXPECT_FALSE(ctx->login.of(NrvRole::User).loggedIn);
        EXPECT_EQ(triesOf(sim::kUser), c.triesLeft);
    }
}

INSTANTIATE_TEST_SUITE_P(, PadLogin, testing::Values("plus", "cc", "net"), cardTestName);

TEST_F(PinPadTest, AReaderThatTakesFewerDigitsIsAskedAgainWithEight) {
    bindPad(sim::Variant::plus(), {.longestPinAccepted = 8});
    reader->expect(sim::Person::types({kUserPin}));
    ASSERT_EQ(nrv_ppadVerify(*ctx, NrvRole::User), VXR_OK);
    const std::vector<Bytes> sent = structuresSent(kVerifyPinCode);
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0][5], 16);
    EXPECT_EQ(sent[1][5], 8);
    EXPECT_EQ(reader->timesPersonWasAsked(), 1U);
}

TEST_F(PinPadTest, ThePinIsChangedOnThePad) {
    bindPad(sim::Variant::plus());
    reader->expect(sim::Person::types({kUserPin, kNewPin, kNewPin}));
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::User, std::nullopt, std::nullopt, kKeepMaxTries), VXR_OK);
    const std::vector<Bytes> sent = structuresSent(kModifyPinCode);
    ASSERT_EQ(sent.size(), 1U);
    expectNoPinInHost({kUserPin, kNewPin});
    expectReplaced(NrvRole::User, ascii(kUserPin), ascii(kNewPin));

    // Two entries of the new PIN that differ change nothing.
    reader->expect(sim::Person::types({kNewPin, kUserPin, "99990000"}));
    EXPECT_EQ(nrv_setPin(*ctx, NrvRole::User, std::nullopt, std::nullopt, kKeepMaxTries), CKR_PIN_INVALID);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, ascii(kNewPin));
}

// A PIN that must be changed is changed on the pad before the login. The change drops the session value that had logged
// the user in, so what the caller gave is a PIN again, even of a session value's size: the card takes the new PIN
// with a plain VERIFY, where presenting it as a session value would cost a try and fail.
TEST_F(PinPadTest, AfterAChangeOnThePadTheGivenValueIsAPinAgain) {
    bindPad(sim::Variant::plus());
    reader->expect(sim::Person::types({kUserPin}));
    ASSERT_EQ(nrv_LoginRole(*ctx, NrvRole::User, std::nullopt), VXR_OK);
    ASSERT_TRUE(ctx->login.msSession);
    logInAdmin();  // who may mark the PIN for a change
    ASSERT_EQ(nrv_setChangePin(*ctx, NrvRole::User, true), VXR_OK);
    ASSERT_EQ(kNewPin.size(), 8U);
    reader->clearHistory();

    reader->expect(sim::Person::types({kUserPin, kNewPin, kNewPin}));
    EXPECT_EQ(nrv_md_loginPin(*ctx, kPinIdUser, view(ascii(kNewPin)), false), VXR_OK);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, ascii(kNewPin));
    EXPECT_TRUE(reader->status().verified.contains(sim::kUser));
    EXPECT_EQ(triesOf(sim::kUser), 5);
    EXPECT_FALSE(ctx->login.msSession);
}

TEST_F(PinPadTest, TheAdministratorUnblocksAndTheHolderTypesTheNewPin) {
    bindPad(sim::Variant::plus());
    blockPin(NrvRole::User, ascii(kUserPin));
    ASSERT_EQ(nrv_LoginRole(*ctx, NrvRole::Admin, view(kAdminKey)), VXR_OK);
    reader->clearHistory();

    reader->expect(sim::Person::types({kNewPin, kNewPin}));
    ASSERT_EQ(nrv_initPinRole(*ctx, CKU_USER, std::nullopt, kKeepMaxTries, false, std::nullopt), VXR_OK);
    ASSERT_EQ(commandsFromPad().size(), 1U);
    EXPECT_EQ(commandsFromPad()[0].ins, 0x2C);
    EXPECT_EQ(commandsFromPad()[0].p1, 0x50);
    expectNoPinInHost({kNewPin});
    expectReplaced(NrvRole::User, ascii(kUserPin), ascii(kNewPin));
}

}  // namespace

namespace {

class PinPadInFrame : public EngineTest {};

// Another program reset the card while the holder was to type: the pad is asked again once the card is reconnected.
TEST_F(PinPadInFrame, APadThatFindsTheCardResetReconnectsAndAsksAgain) {
    bind(sim::Variant::plus(), {.kind = sim::ReaderKind::PinPad});
    reader->inject({.kind = sim::Fault::Kind::Reset,
                    .when = [](const sim::Exchange& exchange) { return exchange.controlCode == kVerifyPinCode; }});
    reader->expect(sim::Person::types({kUserPin}));
    EXPECT_EQ(inFrame([](Token& token) { return nrv_ppadVerify(token, NrvRole::User); }), VXR_OK);
    EXPECT_TRUE(reader->status().verified.contains(sim::kUser));
    EXPECT_EQ(reader->timesPersonWasAsked(), 1U);
}

}  // namespace
