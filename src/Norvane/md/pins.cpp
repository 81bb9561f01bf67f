#include "Norvane/md/pins.h"

#include <algorithm>
#include <array>

#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/pin_status.h"
#include "Norvane/pin/retries.h"
#include "Norvane/ui/prompt.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_md";

// A card of this ATR has no seventh role.
constexpr std::array<uint8_t, 20> kSixRoleAtr = {0x3B, 0x7F, 0x96, 0x00, 0x00, 0x80, 0x31, 0x80, 0x65, 0xB0,
                                                 0x84, 0x53, 0x4C, 0x0F, 0x12, 0x0F, 0xFE, 0x82, 0x90, 0x00};

bool fileSystemCardHasRole(const NrvContext& ctx, PinId pinId) {
    if (ctx.facts.isVirtual) return pinId <= kPinIdAdmin;
    if (ctx.facts.sis == SisState::PukUnblocks) return pinId != kPinIdAdmin && pinId <= kPinIdPuk;
    if (pinId == 0) return false;
    if (ctx.facts.isCCplus) return pinId <= kPinIdPuk;
    if (pinId == kRoleCount) return !std::ranges::equal(ctx.slot.atr, kSixRoleAtr);
    return isValidPinId(pinId);
}

// A login that the card refuses because the PIN must first be changed still lets a pin pad change it.
bool mayPassMustChange(NrvContext& ctx, NrvRole role, AuthType authType, VxResult failure) {
    if (failure != CKR_PIN_EXPIRED || !has(authType, AuthType::PinPad)) return false;
    bool mustChange = false;
    return nrv_getMustChangePinRole(ctx, role, mustChange) == VXR_OK && mustChange;
}

}  // namespace

bool nrv_md_supportedRole(NrvContext& ctx, PinId pinId) {
    const bool supported = ctx.facts.isNet || fileSystemCardHasRole(ctx, pinId);
    logMessage("nrv_md_supportedRole", {logInt("PinId", pinId), logInt("*support", supported)});
    return supported;
}

VxResult nrv_md_getRoleAttemptsRemaining(NrvContext& ctx, PinId pinId, RetryCount which, uint32_t& tries) {
    LogScope log(kModule, __func__, {logInt("PinId", pinId)});
    if (!isValidPinId(pinId)) return log.leave(SCARD_E_INVALID_PARAMETER);
    VX_TRY(log, nrv_getPinRetries(ctx, nrv_pinIdToRole(pinId), which, tries));
    log.add({logInt("*retries", tries)});
    return log.leave(VXR_OK);
}

VxResult nrv_md_loginPin(NrvContext& ctx, PinId pinId, ByteView pin, bool prompt) {
    LogScope log(kModule, __func__, {logInt("PinId", pinId), logInt("prompt", prompt)});
    const NrvRole role = nrv_pinIdToRole(pinId);
    if (role == NrvRole::None) return log.leave(SCARD_E_INVALID_PARAMETER);
    const OptionalPin given = pin.empty() ? OptionalPin() : OptionalPin(pin);

    AuthType authType = AuthType::Regular;
    VX_TRY(log, nrv_howToAuthenticate(ctx, role, given, authType));
    const bool mayPrompt = prompt || has(authType, AuthType::PinPad);
    if (!given && mayPrompt && authType != AuthType::NoPin) {
        return log.leave(nrv_promptLogin(ctx, role));
    }

    const VxResult result = nrv_LoginRole(
        ctx, role, given, {.checkedAs = nrv_roleToUserType(role), .refuseRole3 = true, .authType = authType});
    if (result != VXR_OK && mayPassMustChange(ctx, role, authType, result)) {
        log.message("PIN must be changed");
        return log.leave(VXR_OK);
    }
    return log.leave(result);
}

VxResult nrv_md_supportChangeRetryCount(NrvContext& ctx, PinId pinId, uint32_t count, bool& supported) {
    LogScope log(kModule, __func__, {logInt("PinId", pinId), logInt("count", count)});
    if (!isValidPinId(pinId)) return log.leave(SCARD_E_INVALID_PARAMETER);
    supported = false;
    if (ctx.facts.isVirtual) return log.leave(VXR_OK);
    PinPolicy policy;
    VX_TRY(log, nrv_getPinPolicy(ctx, nrv_pinIdToRole(pinId), policy));
    const bool cardCan = ctx.facts.isNet ? ctx.facts.version.is(7, 2) : ctx.facts.isPlusCard;
    supported = cardCan && count >= 1 && count <= policy.maxTry;
    log.add({logInt("*support", supported)});
    return log.leave(VXR_OK);
}

VxResult nrv_md_maxRetryRole(NrvContext& ctx, PinId pinId, uint32_t& maximum) {
    LogScope log(kModule, __func__, {logInt("PinId", pinId)});
    if (!isValidPinId(pinId)) return log.leave(SCARD_E_INVALID_PARAMETER);
    if (ctx.facts.isVirtual) {
        maximum = kUnknownTries;
        return log.leave(VXR_OK);
    }
    const NrvRole role = nrv_pinIdToRole(pinId);
    PinPolicy policy;
    VX_TRY(log, nrv_getPinPolicy(ctx, role, policy));
    uint32_t cardMaximum = 0;
    VX_TRY(log, nrv_formatGetRolePINRetries(ctx, role, RetryCount::Maximum, cardMaximum));
    maximum = std::min<uint32_t>(policy.maxTry, cardMaximum);
    log.add({logInt("*maxRetry", maximum)});
    return log.leave(VXR_OK);
}
