// The pin pad of a signing reader, which takes its structures as pseudo-APDUs in place of control codes.
#include <gtest/gtest.h>

#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_pad.h"
#include "support/engine_test.h"

namespace {

const std::string kUserPin(sim::kUserPin);
const std::string kNewPin = "86427531";

class PseudoApduPad : public EngineTest {
protected:
    void SetUp() override {
        // The setting holds only the front of the reader's name. The process id that follows in
        // the real name keeps apart the readers of test programs that run at the same time.
        setSetting("SwysReaderName", "Signing Test");
        bind(sim::Variant::plus(),
             {.kind = sim::ReaderKind::Signing, .name = "Signing Test " + std::to_string(GetCurrentProcessId())});
        // Drops what the binding sent, so that a search of the wire sees only the pad's own
        // traffic.
        reader->clearHistory();
    }
};

TEST_F(PseudoApduPad, WhatThePersonDoesDecidesTheResult) {
    struct Case {
        sim::Person person;
        VxResult result;
    };
    // The right PIN stands last, so the refusals before it run with no user logged in.
    const Case cases[] = {
        {sim::Person::cancels(), CKR_FUNCTION_CANCELED},
        {sim::Person::timesOut(), CKR_PIN_INVALID},
        {sim::Person::outlastsTheDriver(), CKR_DEVICE_REMOVED},
        {sim::Person::types({"11112222"}), VXR_PIN_INCORRECT},
        {sim::Person::types({kUserPin}), VXR_OK},
    };
    // A driver that gives up waiting is not taken for another reader, for which the holder would be asked again.
    for (const Case& c : cases) {
        // The count is compared with its value before the case, since the one reader serves all
        // five.
        const size_t before = reader->timesPersonWasAsked();
        reader->expect(c.person);
        EXPECT_EQ(inFrame([](Token& token) { return nrv_ppadLogin(token, NrvRole::User); }), c.result);
        EXPECT_EQ(reader->timesPersonWasAsked(), before + 1);
    }
}

TEST_F(PseudoApduPad, ThePinIsChangedOnThePad) {
    // The three entries are the present PIN, the new one and its repetition.
    reader->expect(sim::Person::types({kUserPin, kNewPin, kNewPin}));
    ASSERT_EQ(inFrame([](Token& token) { return nrv_ppadModify(token, NrvRole::User, false, false); }), VXR_OK);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, ascii(kNewPin));
    for (const sim::Exchange& exchange : reader->wire()) {
        EXPECT_TRUE(std::ranges::search(exchange.command, kNewPin).empty()) << toHex(exchange.command);
    }

    // The second change is given up, so the card must still hold 86427531 from the first.
    reader->expect(sim::Person::outlastsTheDriver());
    EXPECT_EQ(inFrame([](Token& token) { return nrv_ppadModify(token, NrvRole::User, false, false); }),
              CKR_DEVICE_REMOVED);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, ascii(kNewPin));
}

}  // namespace
