// An engine context bound by hand to a simulated card, with both caches open, as a card call gives it to the engine.
// The card is configured as the binding configures it.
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
#include "sim/connection.h"
#include "sim/variant.h"
#include "support/attach.h"
#include "support/bytes.h"
#include "support/guarded_cache_check.h"

inline ByteView view(const Bytes& bytes) {
    return bytes;
}

class PinContextTest : public AttachedTest {
protected:
    void bind(const sim::Variant& variant, const sim::ReaderOptions& options = {}) {
        ctx.reset();
        connection.reset();
        reader = sim::plugReader(sim::personalise(variant), options);
        connection = std::make_unique<sim::Connection>(*reader);
        ctx = std::make_unique<NrvContext>();
        ctx->driver = &kPcscDriver;
        ctx->descriptor = &kDescriptor;
        ctx->slot.hContext = connection->context();
        ctx->slot.hCard = connection->handle();
        ctx->slot.activeProtocol = connection->isT0() ? kProtocolT0 : kProtocolT1;
        // What the frame learns from the thin-client card's ATR.
        ctx->facts.isVirtual = variant.isVirtual;
        ctx->facts.smDisabled = variant.isVirtual;
        vxCacheInit(ctx->publicCache, CacheKind::Public, ctx->serial);
        vxCacheInit(ctx->privateCache, CacheKind::Private, ctx->serial);
        newCall();
        if (variant.kind == sim::CardKind::Net) {
            // The .NET card is bound without a configuration of its own.
            ASSERT_EQ(nrvnet_init(*ctx), VXR_OK);
        } else {
            ASSERT_EQ(nrv_postInit(*ctx), VXR_OK);
        }
    }

    // The caches are closed and opened again, as between two card calls.
    void newCall() {
        for (VxCache* cache : {&ctx->publicCache, &ctx->privateCache}) {
            if (cache->inTransaction) vxCacheEndTransaction(*cache, {});
            vxCacheBeginTransaction(*cache, {});
        }
    }

    VxResult login(NrvRole role, const Bytes& pin) { return nrv_LoginRole(*ctx, role, view(pin)); }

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

    size_t commandCount(uint8_t ins) const {
        return static_cast<size_t>(
            std::ranges::count_if(reader->commands(), [ins](const sim::Command& c) { return c.ins == ins; }));
    }

    void TearDown() override {
        if (!reader) return;
        noteGuardedValues(reader->card());
        if (HasFailure()) std::cout << "The card saw:\n" << sim::describe(reader->commands());
    }

    static constexpr uint8_t kVerify = 0x20;
    static constexpr uint8_t kVerifyOdd = 0x21;
    static constexpr NrvModelDescriptor kDescriptor = {.kind = TokenKind::FileSystem};

    std::unique_ptr<sim::Reader> reader;
    std::unique_ptr<sim::Connection> connection;
    std::unique_ptr<NrvContext> ctx;
};

// The same test on each file-system card.
class EachPinCard : public PinContextTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { bind(sim::Variant::named(GetParam())); }
};

inline std::string pinCardName(const testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    std::ranges::replace(name, '-', '_');
    return name;
}
