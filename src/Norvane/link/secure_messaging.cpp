#include "Norvane/link/secure_messaging.h"

#include "Norvane/context.h"
#include "Norvane/engine_calls.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/link/sm_cipher.h"
#include "Norvane/link/sm_open.h"
#include "apdu/exchange.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_apdu";
constexpr uint8_t kClaSecureMessaging = 0x0C;
constexpr Sm kOptions = Sm::NoRepair | Sm::NoOpen | Sm::Required;

bool needsSession(const NrvContext& ctx, Sm mode) {
    const NrvCardFacts& facts = ctx.facts;
    return (has(mode, Sm::Required) || facts.isFullSM) && !has(mode, Sm::NoOpen) && !facts.smDisabled &&
           !facts.smOpening;
}

// These commands may lose the session and open one in their turn, which must not start the refresh all over again.
VxResult refreshPinStates(NrvContext& ctx) {
    if (ctx.sm.refreshingPins) return VXR_OK;
    const ScopedValue refreshing(ctx.sm.refreshingPins, true);
    return ctx.engine->readPinStates(ctx);
}

// Whoever ended the last session may have tried PINs meanwhile, so their cached states go too.
VxResult openOnDemand(NrvContext& ctx) {
    ctx.engine->dropPinStates(ctx);
    logMessage("Missing MA state; Start it");
    nrv_setSMActive(ctx, false);
    VX_TRY(nrv_openSM(ctx));
    VX_TRY(refreshPinStates(ctx));
    return ctx.sm.isOnMA ? VXR_OK : VXR_BAD_STATE;
}

// Brings the session into the state that the command asks for.
VxResult nrv_apdu_SM_IN(NrvContext& ctx, Sm mode) {
    LogScope log(kModule, __func__, {logHex("smFlags", mode)});
    if (mode == Sm::Plain) {
        log.message("Abort SM the smFlags == SM_NOSM");
        nrv_setSMActive(ctx, false);
    } else if (!ctx.sm.isOnMA && needsSession(ctx, mode)) {
        VX_TRY(log, openOnDemand(ctx));
    }
    log.message("APDU flags", {logInt("isSM", has(mode, Sm::Required)), logInt("token->nrv.isOnMA", ctx.sm.isOnMA),
                               logInt("token->nrv.isFullSM", ctx.facts.isFullSM)});
    return log.leave(VXR_OK);
}

VxResult coverageOf(Sm mode, const Apdu& apdu, SmCoverage& coverage) {
    switch (mode & ~kOptions) {
        case Sm::DerivedCase: coverage = {.data = !apdu.data().empty(), .le = apdu.le != kLeNone}; return VXR_OK;
        case Sm::Case1: coverage = {}; return VXR_OK;
        case Sm::Case2: coverage = {.le = true}; return VXR_OK;
        case Sm::Case3: coverage = {.data = true}; return VXR_OK;
        case Sm::Case4: coverage = {.data = true, .le = true}; return VXR_OK;
        default: return CKR_ARGUMENTS_BAD;
    }
}

VxResult nrvSmWrap(NrvContext& ctx, SmExchangeKeys& keys, Sm mode, const Apdu& apdu, Apdu& wrapped) {
    logMessage("plain APDU buffer", {logSecretBytes("apdu->buffer", apdu.data())});
    SmCoverage coverage;
    VX_TRY(coverageOf(mode, apdu, coverage));
    VX_TRY(nrv_incrementSSC(ctx.sm, keys.plain));
    return SM_APDU_AES(keys, coverage, ctx.facts.smMaxLe, apdu, wrapped);
}

// The card gives these before it has unwrapped the command, so they come without protection.
bool isPlainRefusal(Sw sw) {
    return sw == Sw::InsNotSupported || sw == Sw::ClaNotSupported || sw == Sw::SecurityNotSatisfied ||
           sw == Sw::WrongLength || sw == Sw::WrongParameters;
}

VxResult nrv_apdu_SM_OUT(NrvContext& ctx, SmExchangeKeys& keys, const Apdu& wrapped, Apdu& apdu) {
    LogScope log(kModule, __func__);
    VX_TRY(log, nrv_incrementSSC(ctx.sm, keys.plain));
    VX_TRY(log, SM_RESP_AES(keys, wrapped, apdu));
    if (!apdu.answer().empty()) log.add({logSecretBytes("apdu->buffer", apdu.answer())});
    log.message("Decrypted APDU response", {logHex("apdu->status", apdu.sw), logInt("apdu->le", apdu.answer().size())});
    return log.leave(VXR_OK);
}

// Not inlined, so that its large record is not on the stack while a session is being opened.
[[gnu::noinline]] VxResult exchangeProtected(NrvContext& ctx, Sm mode, Apdu& apdu) {
    SmExchangeKeys keys;
    VX_TRY(nrv_getSMSessionKeys(ctx.sm, keys.plain));
    VX_TRY(smImportKeys(keys));
    Apdu wrapped(apdu.cla | kClaSecureMessaging, apdu.ins, apdu.p1, apdu.p2, kLeNone, nrvApduChannelMode(ctx));
    VX_TRY(nrvSmWrap(ctx, keys, mode, apdu, wrapped));
    VX_TRY(apduExchange(ctx, wrapped));
    // An answer without data carries no MAC: whatever it says came in plain.
    ctx.sm.answeredInPlain = wrapped.answer().empty();
    if (!isPlainRefusal(wrapped.sw)) return nrv_apdu_SM_OUT(ctx, keys, wrapped, apdu);
    apdu.sw = wrapped.sw;
    return VXR_OK;
}

}  // namespace

VxResult nrvSmExchange(NrvContext& ctx, Sm mode, Apdu& apdu) {
    apdu.clearAnswer();
    ctx.sm.answeredInPlain = false;
    if (!apdu.sendable()) return VXR_GENERAL;
    VX_TRY(nrv_apdu_SM_IN(ctx, mode));
    return ctx.sm.isOnMA ? exchangeProtected(ctx, mode, apdu) : apduExchange(ctx, apdu);
}
