// An engine context bound by hand to a simulated card, with both caches open: what the frame of a card call gives the
// engine, without the frame.
//
//     bind(sim::Variant::cc());
//     EXPECT_EQ(nrv_readFile(*ctx, kFileFileDir, data), VXR_OK);
#pragma once

#include <memory>

#include "Norvane/context.h"
#include "Norvane/link/applet.h"
#include "sim/connection.h"
#include "support/attach.h"
#include "support/bytes.h"

class BoundContextTest : public AttachedTest {
protected:
    void bind(const sim::CardImage& card) {
        ctx.reset();
        connection.reset();
        reader = sim::plugReader(card);
        connection = std::make_unique<sim::Connection>(*reader);
        ctx = std::make_unique<NrvContext>();
        ctx->driver = &kPcscDriver;
        ctx->descriptor = &kDescriptor;
        ctx->slot.hContext = connection->context();
        ctx->slot.hCard = connection->handle();
        ctx->slot.activeProtocol = connection->isT0() ? kProtocolT0 : kProtocolT1;
        ctx->facts.isVirtual = card.chip.isVirtual;
        vxCacheInit(ctx->publicCache, CacheKind::Public, ctx->serial);
        vxCacheInit(ctx->privateCache, CacheKind::Private, ctx->serial);
        openCaches();
    }

    void bind(const sim::Variant& variant = sim::Variant::plus()) { bind(sim::personalise(variant)); }

    // A new call: the caches are closed and opened again under the card's marker, as a card call opens them.
    void openCaches(const CardMarker& marker = {}) {
        for (VxCache* cache : {&ctx->publicCache, &ctx->privateCache}) {
            if (cache->inTransaction) vxCacheEndTransaction(*cache, marker);
        }
        vxCacheBeginTransaction(ctx->publicCache, marker);
        vxCacheBeginTransaction(ctx->privateCache, marker);
    }

    // Logs the user in with the PIN of a new card, past the engine, which keeps no note of it.
    void logInUser() {
        ASSERT_EQ(nrvEnsureAppletSelected(*ctx, true), VXR_OK);
        const bool isPlus = reader->card().chip.isPlus();
        Bytes pin = ascii("24681357");
        if (!isPlus) pin.resize(16);
        const Bytes header = isPlus ? hex("00 21 00 81") : hex("00 20 00 81");
        ASSERT_EQ(connection->send(header + Bytes{static_cast<uint8_t>(pin.size())} + pin).status, 0x9000);
    }

    // The commands of one instruction that the card has seen since the history was cleared.
    size_t commandCount(uint8_t ins) const {
        const auto commands = reader->commands();
        return static_cast<size_t>(
            std::count_if(commands.begin(), commands.end(), [ins](const sim::Command& c) { return c.ins == ins; }));
    }

    // For faults that strike the selection of one file, and not that of the applet.
    static std::function<bool(const sim::Exchange&)> selects(FileId id) {
        return [id](const sim::Exchange& exchange) {
            const Bytes& command = exchange.command;
            return command.size() >= 7 && command[1] == kSelect && command[2] == 0 && command[4] == 2 &&
                   command[5] == id >> 8 && command[6] == (id & 0xFF);
        };
    }

    void TearDown() override {
        if (HasFailure() && reader) std::cout << "The card saw:\n" << sim::describe(reader->commands());
    }

    static constexpr uint8_t kSelect = 0xA4;
    static constexpr uint8_t kReadBinary = 0xB0;
    static constexpr NrvModelDescriptor kDescriptor = {.kind = TokenKind::FileSystem};

    std::unique_ptr<sim::Reader> reader;
    std::unique_ptr<sim::Connection> connection;
    std::unique_ptr<NrvContext> ctx;
};
