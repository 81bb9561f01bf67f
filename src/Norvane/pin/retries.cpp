/*
 * Finds how many tries a role has, or has left, and turns a failed PIN presentation into the
 * result that the caller reports. The route depends on card and role: the .NET card has calls of
 * its own, the administrator's remaining tries can be read on the plus cards, and other roles are
 * asked through a verify command without a PIN. Some of what is read stays cached, so the drop
 * functions must run after anything that may have changed a count, and before the next question.
 */
#include "Norvane/pin/retries.h"

#include "Norvane/link/transmit.h"
#include "Norvane/net/pin_methods.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/verify.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_pin";

// Asks without a PIN. A verified PIN has all its tries; the card's object says how many that is.
VxResult nrvmd_getPinRetriesCount(NrvContext& ctx, NrvRole role, uint32_t& tries) {
    // Traces show this step under its old spelling, which their readers search for.
    LogScope log(kModule, "nrvmd_getPinReriesCount", {logHex("role", valueOf(role))});
    if (role == NrvRole::Admin) return log.leave(VXR_BAD_ARGUMENT);
    Apdu apdu = nrv_emptyVerifyCommand(ctx, role, 0x00);
    VX_TRY(log, nrvApduTransmit(ctx, Sm::Case3, apdu));
    const Sw sw = apdu.sw;
    // These refusals are an answer, not a failure: they count as no try left, and the function
    // still returns VXR_OK.
    if (sw == Sw::AuthenticationBlocked || sw == Sw::ReferenceDataUnusable || sw == Sw::CommandNotAllowed) {
        tries = 0;
    } else if (swCountsTries(sw)) {
        tries = swTriesLeft(sw);
    } else if (sw == Sw::Ok) {
        // This status word carries no count, so the PIN information is read; when that lacks the
        // field, the policy's maximum stands in.
        PinInfoData data;
        VX_TRY(log, nrv_getPinInfoData(ctx, role, data));
        if (has(data.fieldsPresent, PinDataField::TriesLeft)) {
            tries = data.triesLeft;
        } else {
            VX_TRY(log, nrv_getPinMaxTries(ctx, role, tries));
        }
    } else {
        return log.leave(apduStatusToError(sw));
    }
    return log.leave(VXR_OK);
}

}  // namespace

VxResult nrv_getPinRetriesCount(NrvContext& ctx, NrvRole role, RetryCount which, uint32_t& tries) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("max", which == RetryCount::Maximum)});
    tries = kUnknownTries;
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    VxResult result = VXR_OK;
    if (ctx.facts.isNet) {
        result = which == RetryCount::Maximum ? nrvnet_getMaxTriesCount(ctx, role, tries)
                                              : nrvnet_getTriesCount(ctx, role, tries);
    } else if (role == NrvRole::Admin) {
        // For the remaining tries of the administrator on any other card no branch applies: the
        // call succeeds and `tries` stays kUnknownTries. VXR_OK alone therefore does not promise a
        // count.
        if (ctx.facts.isPlusCard || ctx.facts.isCCplus) {
            result = nrv_getAdminRetryCounterPlusCard(ctx, which, tries);
        } else if (which == RetryCount::Maximum) {
            result = nrv_getPinMaxTries(ctx, role, tries);
        }
    } else {
        result = which == RetryCount::Maximum ? nrv_getPinMaxTries(ctx, role, tries)
                                              : nrvmd_getPinRetriesCount(ctx, role, tries);
    }
    // A callee may have written a count before it failed, and that must not reach the caller.
    if (result != VXR_OK) tries = kUnknownTries;
    log.add({logInt("*retry", tries)});
    return log.leave(result);
}

VxResult nrv_getPinMaxTries(NrvContext& ctx, NrvRole role, uint32_t& tries) {
    PinPolicy policy;
    VX_TRY(nrv_getPinPolicy(ctx, role, policy));
    // A policy's 0 means no limit, while callers read 0 tries as locked, so it must not pass
    // through: 0 becomes 0xFFFFFFFF, 5 stays 5.
    tries = policy.maxTry == 0 ? kUnknownTries : policy.maxTry;
    return VXR_OK;
}

VxResult nrv_getPinRetries(NrvContext& ctx, NrvRole role, RetryCount which, uint32_t& tries) {
    uint32_t count = 0;
    // Failures are swallowed here. The caller gets VXR_OK with whatever the callee left in
    // `count`, which is 0 if it wrote nothing.
    if (which == RetryCount::Remaining) {
        (void)nrv_getConfirmedRolePINRetries(ctx, role, count);
    } else {
        (void)nrv_formatGetRolePINRetries(ctx, role, which, count);
    }
    tries = count;
    return VXR_OK;
}

void nrv_dropAdminRetryCount(NrvContext& ctx) {
    nrv_dropCached(ctx, "retryCount_2_F_data");
}

void nrv_dropRetryCount(NrvContext& ctx, NrvRole role) {
    nrv_dropPinInfoData(ctx, role);
    nrv_dropAdminRetryCount(ctx);
}

bool nrv_isInterruption(VxResult result) {
    switch (result) {
        case VXR_CARD_REMOVED:
        case VXR_NO_CARD:
        case VXR_CANCELLED:
        case VXR_COMM_ERROR:
        case VXR_ANSWER_LOST:
        case VXR_READER_UNAVAILABLE:
        case CKR_DEVICE_REMOVED:
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_FUNCTION_CANCELED:
        case CKR_DEVICE_ERROR: return true;
        default: return false;
    }
}

VxResult nrv_explainRefusal(NrvContext& ctx, NrvRole role, VxResult failure) {
    if (nrv_isInterruption(failure)) return failure;
    // A count that cannot be read is never 0, so such a case comes out as CKR_PIN_INCORRECT and
    // not as locked.
    uint32_t tries = kUnknownTries;
    return nrv_getPinRetriesCount(ctx, role, RetryCount::Remaining, tries) == VXR_OK && tries == 0 ? CKR_PIN_LOCKED
                                                                                                   : CKR_PIN_INCORRECT;
}

void nrv_dropPinStates(NrvContext& ctx) {
    nrv_dropPinInfoData(ctx, NrvRole::User);
    nrv_dropAdminRetryCount(ctx);
}

VxResult nrv_readPinStates(NrvContext& ctx) {
    // Both values read here are discarded; what counts is that the reading succeeds and refreshes
    // what is cached.
    PinInfoData user;
    VX_TRY(nrv_getPinInfoData(ctx, NrvRole::User, user, ctx.facts.retryCountCached));
    uint32_t tries = 0;
    return nrv_getPinRetriesCount(ctx, NrvRole::Admin, RetryCount::Remaining, tries);
}
