// The engine fixture of tests that log in: a context bound by hand and configured as the binding configures the card,
// with the PIN helpers that tests of PINs, files, containers, keys and prompts share.
//
//     bind(sim::Variant::cc());
//     EXPECT_EQ(login(NrvRole::User, ascii(sim::kUserPin)), VXR_OK);
#pragma once

#include <algorithm>
#include <memory>

#include "Norvane/card/life_cycle.h"
#include "Norvane/context.h"
#include "Norvane/link/applet.h"
#include "Norvane/net/net_model.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/retries.h"
#include "Norvane/pin/verify.h"
#include "sim/variant.h"
#include "support/bytes.h"
#include "support/engine_test.h"

inline ByteView view(const Bytes& bytes) {
    return bytes;
}

class PinContextTest : public EngineTest {
protected:
    void bind(const sim::Variant& variant, const sim::ReaderOptions& options = {}) {
        bindContext(sim::personalise(variant), options, {.configured = true});
    }

    VxResult login(NrvRole role, const Bytes& pin) { return nrv_LoginRole(*ctx, role, view(pin)); }

    // With a new card's PIN of the user, or its administrator's key.
    void logInUser() { ASSERT_EQ(login(NrvRole::User, ascii(sim::kUserPin)), VXR_OK); }
    void logInAdmin() { ASSERT_EQ(login(NrvRole::Admin, countingBytes(24, 1)), VXR_OK); }

    uint32_t triesLeft(NrvRole role) {
        uint32_t tries = kUnknownTries;
        EXPECT_EQ(nrv_getPinRetriesCount(*ctx, role, RetryCount::Remaining, tries), VXR_OK);
        return tries;
    }

    bool cardHasLoggedIn(NrvRole role) {
        bool inLogin = false;
        EXPECT_EQ(nrv_isInLogin(*ctx, role, inLogin), VXR_OK);
        return inLogin;
    }

    // What a wrong PIN gives that leaves so many tries: the .NET card tells of the last one that it blocked the PIN.
    VxResult lastWrongTry(uint32_t left) const {
        return left == 0 && ctx->facts.isNet ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
    }

    // Spends all five tries of a new card's PIN.
    void blockPin(NrvRole role, const Bytes& rightPin) {
        const Bytes wrongPin = ascii("13572468");
        for (uint32_t left = 4; left + 1 > 0; --left) ASSERT_EQ(login(role, wrongPin), lastWrongTry(left));
        ASSERT_EQ(login(role, rightPin), CKR_PIN_LOCKED);
    }

    // After an unblock or a change: the new PIN has all its tries, and the old one is refused.
    void expectReplaced(NrvRole role, const Bytes& oldPin, const Bytes& newPin) {
        EXPECT_EQ(triesLeft(role), 5U);
        EXPECT_EQ(login(role, oldPin), CKR_PIN_INCORRECT);
        EXPECT_EQ(login(role, newPin), VXR_OK);
    }

    // The PINs that reached the card, not the questions whether one is verified.
    size_t presentedPins() const {
        return static_cast<size_t>(std::ranges::count_if(reader->commands(), [](const sim::Command& command) {
            return (command.ins == kVerify || command.ins == kVerifyOdd) && !command.data.empty();
        }));
    }
};

// The tests of files, containers and keys ask the same of their context.
using BoundContextTest = PinContextTest;

// The same test on each file-system card.
class EachPinCard : public PinContextTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { bind(sim::Variant::named(GetParam())); }
};
