/*
 * Decides when a session is opened, repeated and ended, and leaves the handshake itself to
 * nrv_openSM_ECC_MAV. nrv_openSM first closes what may be left on the card, then authenticates,
 * and closes again after a failure. `facts.smOpening` is set meanwhile, so a nested call is
 * refused.
 */
#include "Norvane/link/mutual_auth.h"

#include "Norvane/context.h"
#include "Norvane/engine_calls.h"
#include "Norvane/link/card_trust.h"
#include "Norvane/link/handshake.h"
#include "Norvane/link/transmit.h"
#include "apdu/card_path.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_mutualAuth";
constexpr VxResult kStaticKeysNotOffered = 0x80000001;
constexpr uint8_t kEndAuthentication = 0xFF;

VxResult nrv_openSM_AES() {
    LogScope log(kModule, __func__);
    return log.leave(kStaticKeysNotOffered);
}

VxResult nrv_openSM_ECC(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    bool noContainerUsed = false;
    VX_TRY(log, ctx.engine->noContainerUsed(ctx, noContainerUsed));
    NrvCardFacts& facts = ctx.facts;
    // Counted before the attempt, so the first run sees 1 and may repeat, which makes it 2. The
    // next opening counts 3 and does not repeat.
    ++facts.maRuns;

    CardIdentity card;
    VX_TRY(log, nrvReadCardIdentity(ctx, card));
    VX_TRY(log, nrv_openSM_ECC_MAV(ctx, card));

    // While none of its containers is in use, a card with this bug needs its first authentication twice.
    if (facts.isMAVBug && facts.maRuns <= 1 && noContainerUsed) {
        ++facts.maRuns;
        VX_TRY(log, nrv_openSM_ECC_MAV(ctx, card));
    }
    return log.leave(VXR_OK);
}

VxResult authenticate(NrvContext& ctx) {
    // Put back on every return, failures included; left set, it would block all later openings.
    const ScopedValue opening(ctx.facts.smOpening, true);
    if (ctx.facts.maType == MaType::Unknown) VX_TRY(nrv_getEccMAKeys(ctx));
    return ctx.facts.maType == MaType::Aes ? nrv_openSM_AES() : nrv_openSM_ECC(ctx);
}

}  // namespace

VxResult nrv_openSM(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    if (ctx.sm.isOnMA || ctx.facts.smDisabled) return log.leave(VXR_OK);
    // A card that demands a session for the very commands that open one would keep us here for ever.
    if (ctx.facts.smOpening) return log.leave(VXR_ACCESS_DENIED);

    // Enforced, because a card in full secure messaging would otherwise be passed over.
    nrv_closeSM(ctx, true);
    const VxResult result = authenticate(ctx);
    if (result != VXR_OK) nrv_closeSM(ctx, true);
    return log.leave(result);
}

void nrv_closeSM(NrvContext& ctx, bool enforce) {
    const LogScope log(kModule, __func__, {logInt("enforce", enforce)});
    if (!ctx.facts.smDisabled && (enforce || !ctx.facts.isFullSM)) nrv_closeSM_BIN(ctx);
}

void nrv_closeSM_BIN(NrvContext& ctx) {
    const LogScope log(kModule, __func__);
    Apdu apdu = nrvCommand(ctx, Ins::ExternalAuthenticate, kEndAuthentication, 0);
    if (nrvApduSend(ctx, Sm::Plain, apdu) != VXR_OK) {
        // Any other plain command ends the session too.
        apdu = nrvCommand(ctx, Ins::Select, 0, 0);
        log.add({logHex("rv", nrvApduSend(ctx, Sm::Plain, apdu.addWord(kMasterFile)))});
    }
    // Done even when both commands failed: the host does not go on with keys the card may have
    // dropped.
    nrv_setSMActive(ctx, false);
}

void nrv_setSMActive(NrvContext& ctx, bool on) {
    if (on) {
        ctx.sm.isOnMA = true;
    } else {
        smSessionEnd(ctx.sm);
    }
}

VxResult SmScope::open() {
    if (ctx_.facts.isFullSM) return VXR_OK;
    VX_TRY(nrv_openSM(ctx_));
    // Reached only after success. A session that was already on counts as well, and ends with the
    // scope.
    closeAtEnd();
    return VXR_OK;
}
