// The fixture base of every engine test: a test that drives the card engine, the copy of src/ in the test program,
// against a simulated card. A test that needs only the DLL's export uses CardTest; one that needs the engine's own
// functions, or a context that no card call would make, uses this base or one of the fixtures below.
//
// The engine is reached in one of two ways. Through the export, as Windows reaches it, with the work of a test inside
// the frame of a card call:
//
//     bind(sim::Variant::cc());
//     EXPECT_EQ(inFrame([](Token& token) { return nrv_selectMF(token); }), VXR_OK);
//
// Or by hand: bindContext() opens an engine context, `ctx`, on a connection of its own, with both caches open, and
// leaves the frame out; ContextSetup says what else it is given.
//
//     bindContext(sim::personalise(sim::Variant::net()), {}, {.configured = true});
//     EXPECT_EQ(nrv_readByName(*ctx, "mscp", "kxc00", data), VXR_OK);
#pragma once

#include <memory>

#include "MINIDRIVER/frame.h"
#include "Norvane/context.h"
#include "sim/connection.h"
#include "support/card_test.h"

// What an engine context that a test binds by hand is given beyond the connection and the open caches.
struct ContextSetup {
    // The slot as the frame of a card call fills it: the reader's names and ATR, and the call under way.
    bool inCall = false;
    // Configured as the binding configures the card: the facts that the thin client's ATR gives, and the model's
    // init, the .NET card's own or the post-init of a file-system card.
    bool configured = false;
    // The caches are opened under it. All cards left without a serial share one cache file, and its count.
    CardSerial serial = {};
};

class EngineTest : public CardTest {
protected:
    // Attached at once: tracing and the other settings that the attach reads are in place before the fixture is made.
    EngineTest();

    PFN_CARD_ACQUIRE_CONTEXT driver() override { return CardAcquireContext; }

    // Gives the work's own result, not its Windows form.
    template <typename Work>
    VxResult inFrame(Work work) {
        VxResult result = VXR_GENERAL;
        cardCall({"test", "test"}, &provider->card, {}, [&](Token& token) { return result = work(token); });
        return result;
    }

    // Plugs in a reader with this card, in place of any earlier one, and opens `ctx` on it. Such a test shapes the card
    // as it likes, beyond what the driver writes, so its records need not agree with each other at the end.
    void bindContext(const sim::CardImage& card, const sim::ReaderOptions& options = {},
                     const ContextSetup& setup = {});

    // Another context on the same reader, opened as bindContext opens `ctx`, but never configured.
    std::unique_ptr<NrvContext> newContext(const ContextSetup& setup = {}) const;

    // A new card call: the caches are closed and opened again, under the marker.
    static void openCaches(NrvContext& context, const CardMarker& marker = {});
    void newCall() { openCaches(*ctx); }

    // What the frame does when it binds the card: the reader's shared facts, the model's init and its post-init.
    static VxResult configure(NrvContext& context);
    VxResult configure() const { return configure(*ctx); }

    // Besides the checks of every card test, takes note of what the card guards, which a context bound by hand has
    // read without a provider.
    void TearDown() override;

    static constexpr uint8_t kSelect = 0xA4;
    static constexpr uint8_t kReadBinary = 0xB0;
    static constexpr uint8_t kVerify = 0x20;
    static constexpr uint8_t kVerifyOdd = 0x21;

    std::unique_ptr<sim::Connection> connection;
    std::unique_ptr<NrvContext> ctx;

private:
    void configureBound();
};

// An engine context as the frame of a card call sets it up, its configuration left to the test:
//
//     bind(sim::Variant::cc());
//     ASSERT_EQ(configure(), VXR_OK);
class CardContextTest : public EngineTest {
protected:
    void bind(const sim::CardImage& card, const sim::ReaderOptions& options = {}) {
        bindContext(card, options, {.inCall = true});
    }
    void bind(const sim::Variant& variant = sim::Variant::plus(), const sim::ReaderOptions& options = {}) {
        bind(sim::personalise(variant), options);
    }

    // Another context on the same reader, as a second acquired context has one; it is not configured.
    std::unique_ptr<NrvContext> newContext() const { return EngineTest::newContext({.inCall = true}); }
};
