// An engine context on a simulated card, set up as the frame of a card call sets it up: the reader's names and ATR in
// the slot, both caches open, and the engine's own model operations left to the test.
//
//     bind(sim::Variant::cc());
//     ASSERT_EQ(configure(), VXR_OK);
#pragma once

#include <memory>

#include "Norvane/card/life_cycle.h"
#include "Norvane/context.h"
#include "Norvane/shared_state.h"
#include "sim/connection.h"
#include "support/attach.h"
#include "support/bytes.h"
#include "support/guarded_cache_check.h"

class CardContextTest : public AttachedTest {
protected:
    void bind(const sim::CardImage& card, const sim::ReaderOptions& options = {}) {
        ctx.reset();
        connection.reset();
        reader = sim::plugReader(card, options);
        connection = std::make_unique<sim::Connection>(*reader);
        ctx = newContext();
    }

    void bind(const sim::Variant& variant = sim::Variant::plus(), const sim::ReaderOptions& options = {}) {
        bind(sim::personalise(variant), options);
    }

    // Another context on the same reader, as a second acquired context has one.
    std::unique_ptr<NrvContext> newContext() const {
        auto made = std::make_unique<NrvContext>();
        made->driver = &kPcscDriver;
        made->descriptor = &kDescriptor;
        made->slot.hContext = connection->context();
        made->slot.hCard = connection->handle();
        made->slot.activeProtocol = connection->isT0() ? kProtocolT0 : kProtocolT1;
        const Bytes atr = connection->atr();
        EXPECT_TRUE(made->slot.atr.assign(atr));
        EXPECT_TRUE(made->slot.name.assign(reader->name()));
        EXPECT_TRUE(made->slot.uniqueName.assign(reader->name()));
        made->inCall = true;
        vxCacheInit(made->publicCache, CacheKind::Public, made->serial);
        vxCacheInit(made->privateCache, CacheKind::Private, made->serial);
        openCaches(*made);
        return made;
    }

    // A new call: the caches are closed and opened again, as a card call does.
    static void openCaches(NrvContext& context, const CardMarker& marker = {}) {
        for (VxCache* cache : {&context.publicCache, &context.privateCache}) {
            if (cache->inTransaction) vxCacheEndTransaction(*cache, marker);
        }
        vxCacheBeginTransaction(context.publicCache, marker);
        vxCacheBeginTransaction(context.privateCache, marker);
    }

    // What the frame does when it binds the card: the reader's shared facts, the model's init and its post-init.
    VxResult configure(NrvContext& context) const {
        nrv_md_sync(context, SyncDirection::Load);
        if (const VxResult result = nrv_Init(context); result != VXR_OK) return result;
        return nrv_postInit(context);
    }
    VxResult configure() const { return configure(*ctx); }

    size_t commandCount(std::optional<uint8_t> ins = {}) const {
        const auto counts = [&](const sim::Command& command) { return !ins || command.ins == ins; };
        return static_cast<size_t>(std::ranges::count_if(reader->commands(), counts));
    }

    void TearDown() override {
        if (!reader) return;
        noteGuardedValues(reader->card());
        if (HasFailure()) std::cout << "The card saw:\n" << sim::describe(reader->commands());
    }

    static constexpr uint8_t kSelect = 0xA4;
    static constexpr uint8_t kReadBinary = 0xB0;
    static constexpr NrvModelDescriptor kDescriptor = {.kind = TokenKind::FileSystem};

    std::unique_ptr<sim::Reader> reader;
    std::unique_ptr<sim::Connection> connection;
    std::unique_ptr<NrvContext> ctx;
};
