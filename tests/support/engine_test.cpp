/*
 * Builds engine contexts by hand on a simulated card, instead of acquiring them through the
 * driver's export. The constructor attaches the driver; bindContext then plugs in the reader,
 * connects to it, and has newContext fill a slot from that connection and open both caches.
 * Configuring is a separate last step, which a test can leave out.
 */
#include "support/engine_test.h"

#include "Norvane/card/life_cycle.h"
#include "Norvane/net/net_model.h"
#include "Norvane/shared_state.h"
#include "support/attach.h"
#include "support/guarded_cache_check.h"

namespace {

constexpr NrvModelDescriptor kDescriptor = {.kind = TokenKind::FileSystem};

}  // namespace

EngineTest::EngineTest() {
    attachDriver();
}

void EngineTest::bindContext(const sim::CardImage& card, const sim::ReaderOptions& options, const ContextSetup& setup) {
    // Taken down from the user to the used: the context holds the connection's handles, and the
    // connection was made on the reader.
    ctx.reset();
    connection.reset();
    provider.reset();
    reader.reset();
    reader = sim::plugReader(card, options);
    connection = std::make_unique<sim::Connection>(*reader);
    // Makes CardTest::TearDown skip its comparison of the card's records.
    cardMayBeDamaged = true;
    ctx = newContext(setup);
    if (setup.configured) configureBound();
}

std::unique_ptr<NrvContext> EngineTest::newContext(const ContextSetup& setup) const {
    auto made = std::make_unique<NrvContext>();
    made->driver = &kPcscDriver;
    made->descriptor = &kDescriptor;
    kPcscDriver.initSlot(made->slot);
    made->slot.hContext = connection->context();
    made->slot.hCard = connection->handle();
    made->slot.activeProtocol = connection->isT0() ? kProtocolT0 : kProtocolT1;
    // Without this the slot keeps the ATR and names that initSlot left, and the context is not
    // marked as inside a call.
    if (setup.inCall) {
        const Bytes atr = connection->atr();
        EXPECT_TRUE(made->slot.atr.assign(atr));
        EXPECT_TRUE(made->slot.name.assign(reader->name()));
        EXPECT_TRUE(made->slot.uniqueName.assign(reader->name()));
        made->inCall = true;
    }
    vxCacheInit(made->publicCache, CacheKind::Public, setup.serial);
    vxCacheInit(made->privateCache, CacheKind::Private, setup.serial);
    openCaches(*made);
    return made;
}

// Works on `ctx`, so bindContext must have set it. ASSERT_EQ only leaves this function: a failure
// is recorded, and the caller goes on.
void EngineTest::configureBound() {
    const sim::Chip chip = reader->card().chip;
    // What the frame learns from the thin-client card's ATR.
    ctx->facts.isVirtual = chip.isVirtual;
    ctx->facts.smDisabled = chip.isVirtual;
    // The .NET card is bound without a configuration of its own.
    ASSERT_EQ(chip.kind == sim::CardKind::Net ? nrvnet_init(*ctx) : nrv_postInit(*ctx), VXR_OK);
}

void EngineTest::openCaches(NrvContext& context, const CardMarker& marker) {
    for (VxCache* cache : {&context.publicCache, &context.privateCache}) {
        // A transaction that is still open is ended with the same marker first, so a test can call
        // this again on a context in use.
        if (cache->inTransaction) vxCacheEndTransaction(*cache, marker);
    }
    vxCacheBeginTransaction(context.publicCache, marker);
    vxCacheBeginTransaction(context.privateCache, marker);
}

VxResult EngineTest::configure(NrvContext& context) {
    nrv_md_sync(context, SyncDirection::Load);
    // The first failure is returned and nrv_postInit does not run; configureBound, in contrast,
    // asserts and skips nrv_Init.
    if (const VxResult result = nrv_Init(context); result != VXR_OK) return result;
    return nrv_postInit(context);
}

void EngineTest::TearDown() {
    // Both are null when the test never bound a context, and there is then nothing to note.
    if (ctx && reader) noteGuardedValues(reader->card());
    CardTest::TearDown();
}
