#include "Norvane/net/net_pins.h"

#include "Norvane/engine_calls.h"
#include "Norvane/net/card_methods.h"
#include "Norvane/net/net_answers.h"
#include "Norvane/net/pin_methods.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrvNetEngine";

// The administrator's key has a fixed number of tries, which the card does not report.
constexpr uint32_t kAdminMaxTries = 5;

PinPolicy defaultPolicy(NrvRole role) {
    const bool admin = role == NrvRole::Admin;
    return {.maxTry = 255,
            .minLen = static_cast<uint8_t>(admin ? 0 : 4),
            .maxLen = 255,
            .charset = 0x1F,
            .isAdjacentAllowed = 1,
            .isUnblock = static_cast<uint8_t>(admin ? 0 : 1)};
}

// What the card said, as opposed to a failure on the way to it.
bool isCardsAnswer(VxResult result) {
    return result == VXR_NOT_FOUND || result == VXR_BAD_DATA;
}

}  // namespace

VxResult nrvnet_formatGetRolePINRetries(NrvContext& ctx, NrvRole role, RetryCount which, uint32_t& count) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("max", which == RetryCount::Maximum)});
    uint32_t found = 0;
    if (which == RetryCount::Maximum && role == NrvRole::Admin) {
        found = kAdminMaxTries;
    } else if (which == RetryCount::Maximum) {
        VX_TRY(log, nrvnet_getMaxTriesCount(ctx, role, found));
    } else {
        VX_TRY(log, nrvnet_getTriesCount(ctx, role, found));
    }
    count = found;
    log.add({logInt("outData", count)});
    return log.leave(VXR_OK);
}

// Asks the PIN records, a floor above through ctx.engine, who unblocks the user's PIN.
VxResult nrvnet_formatGetPINRetries(NrvContext& ctx, bool admin, RetryCount which, uint32_t& count) {
    LogScope log(kModule, __func__, {logInt("admin", admin), logInt("max", which == RetryCount::Maximum)});
    NrvRole role = NrvRole::User;
    if (admin) {
        NrvRole unblocking = NrvRole::None;
        const bool known = ctx.engine->pinUnblockRole(ctx, NrvRole::User, unblocking) == VXR_OK;
        role = known && nrv_isValidRole(unblocking) ? unblocking : NrvRole::Admin;
    }
    VX_TRY(log, nrvnet_formatGetRolePINRetries(ctx, role, which, count));
    log.add({logInt("*retries", count)});
    return log.leave(VXR_OK);
}

VxResult nrvnet_getPinPolicy(NrvContext& ctx, NrvRole role, PinPolicy& policy) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    NetCardPolicy card = {};
    const VxResult result =
        nrvnet_getCardPropertyExact(ctx, NetProperty::PinPolicy, valueOf(role), card, NetCache::Use);
    if (result != VXR_OK && !isCardsAnswer(result)) return log.leave(result);

    policy = result == VXR_OK ? nrvnetPolicyFromCard(card) : defaultPolicy(role);
    return log.leave(VXR_OK);
}

VxResult nrvnet_setPinPolicy(NrvContext& ctx, NrvRole role, const PinPolicy& policy) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    // The card must have a policy for the role before it takes a new one.
    NetCardPolicy card = {};
    VX_TRY(log, nrvnet_getCardPropertyExact(ctx, NetProperty::PinPolicy, valueOf(role), card, NetCache::Use));
    card = nrvnetPolicyToCard(policy);
    return log.leave(nrvnet_setCardProperty(ctx, NetProperty::PinPolicy, valueOf(role), card));
}

VxResult nrvnet_isPinInitialized(NrvContext& ctx, NrvRole role, bool& initialized) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    uint8_t mustChange[1] = {};
    const VxResult result =
        nrvnet_getCardPropertyExact(ctx, NetProperty::ChangePinFirst, valueOf(role), mustChange, NetCache::Use);
    if (result != VXR_OK && !isCardsAnswer(result)) return log.leave(result);
    initialized = result != VXR_OK || mustChange[0] == 0;
    return log.leave(VXR_OK);
}
