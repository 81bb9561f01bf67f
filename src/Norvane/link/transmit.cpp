#include "Norvane/link/transmit.h"

#include "Norvane/context.h"
#include "Norvane/link/applet.h"
#include "Norvane/link/card_trust.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/link/perf.h"
#include "Norvane/link/secure_messaging.h"
#include "TOOL/base/clock.h"
#include "TOOL/base/errors.h"
#include "log/log.h"
#include "windows/winscard_api.h"

namespace {

constexpr const char* kModule = "nrv_apdu";
constexpr uint8_t kLogoutP1 = 0xFF;  // P1 of a VERIFY or EXTERNAL AUTHENTICATE that ends a login

VxResult exchangeAndNotify(NrvContext& ctx, Sm mode, Apdu& apdu) {
    const int64_t start = tickMs();
    VX_TRY(nrvSmExchange(ctx, mode, apdu));
    if (apdu.sw == Sw::Ok) nrvApduPerfNotify(ctx, apdu, start);
    return VXR_OK;
}

bool canRenewSession(const NrvContext& ctx) {
    const NrvCardFacts& facts = ctx.facts;
    return !facts.smOpening && (facts.isFullSM || (ctx.sm.isOnMA && !facts.isVirtual && !facts.isNet));
}

bool lostSession(const NrvContext& ctx, const Apdu& apdu) {
    return (apdu.sw == Sw::SecurityNotSatisfied || apdu.sw == Sw::ConditionsNotSatisfied) && canRenewSession(ctx);
}

bool lostApplet(const NrvContext& ctx, const Apdu& apdu) {
    // Other commands have their own reasons to refuse their parameters.
    if (apdu.sw == Sw::WrongParameters && apdu.ins != Ins::Select) return false;
    // Selecting would end the session that a mutual authentication is in the middle of proving.
    if (ctx.facts.smOpening && ctx.sm.isOnMA) return false;
    return nrvIsAppletLost(apdu.sw) && ctx.facts.appletSelected && !ctx.facts.isNet;
}

VxResult renewSession(NrvContext& ctx) {
    if (ctx.facts.isFullSM) nrv_closeSM(ctx, true);
    VX_TRY(nrv_getEccMAKeys(ctx));
    nrv_setSMActive(ctx, false);
    return nrv_openSM(ctx);
}

VxResult retryInNewSession(NrvContext& ctx, Sm mode, Apdu& apdu) {
    VX_TRY(renewSession(ctx));
    return exchangeAndNotify(ctx, mode, apdu);
}

// What the card says of a PIN it has tried: no lost session or reader's glitch answers so.
bool isPinVerdict(Sw sw) {
    return swCountsTries(sw) || sw == Sw::AuthenticationBlocked || sw == Sw::ReferenceDataUnusable ||
           sw == Sw::WrongData;
}

// Brings back the applet and the session that a protected command found lost, without sending the command again.
VxResult restoreLink(NrvContext& ctx, const Apdu& apdu) {
    if (lostSession(ctx, apdu)) return renewSession(ctx);
    if (!lostApplet(ctx, apdu)) return VXR_OK;
    logMessage("Reselect Applet-1");
    VX_TRY(nrvSelectAid(ctx));
    return canRenewSession(ctx) ? renewSession(ctx) : VXR_OK;
}

// A command that spends a try or changes a credential is sent once in a call. When its protected answer does not
// come back (a bare status word, or one that does not unwrap), the card may have run it or not: the link is restored
// for the commands that follow, and the caller finds out from the card what became of it.
VxResult transmitOnce(NrvContext& ctx, Sm mode, Apdu& apdu) {
    const VxResult sent = exchangeAndNotify(ctx, mode, apdu);
    const bool wasProtected = ctx.sm.isOnMA;
    if (!wasProtected || isTransportFailure(sent)) return sent;
    if (sent == VXR_OK && !nrvAnsweredInPlain(ctx, apdu)) return VXR_OK;
    logMessage("Protected answer lost; the command is not sent again", {logHex("status", valueOf(apdu.sw))});
    if (sent != VXR_OK) apdu.sw = Sw::SecurityNotSatisfied;  // the session is out of step with the card's
    VX_TRY(restoreLink(ctx, apdu));
    return VXR_ANSWER_LOST;
}

VxResult retryAfterSelecting(NrvContext& ctx, Sm mode, Apdu& apdu) {
    // Selecting ends the session, and a command that was protected, a PIN perhaps, must not be repeated in plain.
    const bool unknownCommand = apdu.sw == Sw::InsNotSupported || apdu.sw == Sw::ClaNotSupported;
    const bool renew = canRenewSession(ctx) && (unknownCommand || ctx.sm.isOnMA);

    logMessage("Reselect Applet-1");
    // A card that went away meanwhile says nothing about the command's answer.
    const VxResult selected = nrvSelectAid(ctx);
    if (selected != VXR_OK) return isTransportFailure(selected) ? selected : apduStatusToError(apdu.sw);
    if (renew) VX_TRY(renewSession(ctx));
    return nrvSmExchange(ctx, mode, apdu);
}

}  // namespace

bool nrvAnsweredInPlain(const NrvContext& ctx, const Apdu& apdu) {
    return ctx.sm.isOnMA && ctx.sm.answeredInPlain && !isPinVerdict(apdu.sw);
}

bool nrvSpendsTry(const Apdu& apdu) {
    if (apdu.data().empty()) return false;   // a VERIFY without a PIN asks for the counter
    if (apdu.p1 == kLogoutP1) return false;  // the administrator's logout carries a block of zeros, and proves nothing
    switch (apdu.ins) {
        case Ins::Verify:
        case Ins::VerifyOdd:
        case Ins::ChangeReferenceData:
        case Ins::ResetRetryCounter:
        case Ins::ExternalAuthenticate: return true;
        default: return false;
    }
}

ApduFlags nrvApduChannelMode(const NrvContext& ctx) {
    const NrvCardFacts& facts = ctx.facts;
    const bool channelOnly = (facts.isPlusCard && facts.appVersion.atLeast(4, 5)) || facts.isCplc41;
    return channelOnly ? ApduFlags::BerTlv | ApduFlags::ChannelOnlyClass : ApduFlags::BerTlv;
}

Apdu nrvCommand(const NrvContext& ctx, Ins ins, uint8_t p1, uint8_t p2, int32_t le) {
    return {ctx.facts.cla, ins, p1, p2, le, nrvApduChannelMode(ctx)};
}

VxResult nrvApduSend(NrvContext& ctx, Sm mode, Apdu& apdu) {
    VX_TRY(nrvApduTransmit(ctx, mode, apdu));
    return apduStatusToError(apdu.sw);
}

VxResult nrvApduTransmit(NrvContext& ctx, Sm mode, Apdu& apdu) {
    LogScope log(kModule, __func__, {logHex("smFlags", mode)});
    const bool repair = !has(mode, Sm::NoRepair);
    apdu.clearAnswer();
    VX_TRY(log, nrvEnsureAppletSelected(ctx, repair));
    if (repair && nrvSpendsTry(apdu)) {
        const VxResult once = transmitOnce(ctx, mode, apdu);
        if (once != VXR_OK || ctx.sm.isOnMA) return log.leave(once);
    } else {
        VX_TRY(log, exchangeAndNotify(ctx, mode, apdu));
    }
    if (repair && lostSession(ctx, apdu)) return log.leave(retryInNewSession(ctx, mode, apdu));
    if (repair && lostApplet(ctx, apdu)) return log.leave(retryAfterSelecting(ctx, mode, apdu));
    return log.leave(VXR_OK);
}

VxResult nrv_resetSlot(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    cmSlotMutexUnlock(ctx.slotMutex);
    pcscReconnect(ctx.slot.hCard);
    return log.leave(cmSlotMutexLock(ctx.slotMutex));
}

bool nrvIsCardReset(VxResult result) {
    const auto cause = static_cast<LONG>(getThreadLastError());
    return result == VXR_COMM_ERROR && (cause == SCARD_W_RESET_CARD || cause == SCARD_E_COMM_DATA_LOST);
}
