#include "Norvane/pin/feature_retries.h"

#include "Norvane/net/net_pins.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/retries.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFeaturest";  // the log module as traces have always spelt it

// The card's own count of the role's tries, from the applet's PIN object where it has one.
VxResult roleTries(NrvContext& ctx, NrvRole role, RetryCount which, uint32_t& count) {
    if (role == NrvRole::Admin) return nrv_getPinRetriesCount(ctx, role, which, count);
    if (which == RetryCount::Maximum && ctx.facts.isCC) {
        PinPolicy policy;
        VX_TRY(nrv_getPinPolicy(ctx, role, policy));
        count = policy.maxTry;
        return VXR_OK;
    }
    PinInfoData data;
    VX_TRY(nrv_getPinInfoData(ctx, role, data));
    if (which == RetryCount::Remaining && has(data.fieldsPresent, PinDataField::Df21)) {
        count = data.df21[0];
        return VXR_OK;
    }
    if (which == RetryCount::Maximum && has(data.fieldsPresent, PinDataField::TriesLeft)) {
        count = data.triesLeft;
        return VXR_OK;
    }
    return which == RetryCount::Maximum ? nrv_getPinMaxTries(ctx, role, count)
                                        : nrv_getPinRetriesCount(ctx, role, which, count);
}

// The role whose tries stand for the user's or the administrator's.
VxResult standInRole(NrvContext& ctx, bool admin, NrvRole& role) {
    role = admin ? NrvRole::Admin : NrvRole::User;
    // With a PUK that unblocks the user, the PUK stands in for the administrator.
    if (admin && ctx.facts.sis == SisState::PukUnblocks) {
        role = NrvRole::Role4;
        return VXR_OK;
    }
    // A linked role shows the tries of its link's source, which is logged in first and so counts each wrong PIN. A
    // link file that cannot be read leaves the count unknown.
    PinLink link;
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, role, link));
    if (link.inUse()) role = link.sourceRole;
    return VXR_OK;
}

}  // namespace

VxResult nrv_formatGetRolePINRetries(NrvContext& ctx, NrvRole role, RetryCount which, uint32_t& count) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("max", which == RetryCount::Maximum)});
    count = 0;
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    if (ctx.facts.isNet) return log.leave(nrvnet_formatGetRolePINRetries(ctx, role, which, count));
    uint32_t tries = 0;
    const VxResult result = roleTries(ctx, role, which, tries);
    if (result == VXR_OK) count = tries;
    log.add({logInt("outData", count)});
    return log.leave(result);
}

VxResult nrv_formatGetPINRetries(NrvContext& ctx, bool admin, RetryCount which, uint32_t& count) {
    LogScope log(kModule, __func__, {logInt("admin", admin), logInt("max", which == RetryCount::Maximum)});
    count = 0;
    if (ctx.facts.isNet) return log.leave(nrvnet_formatGetPINRetries(ctx, admin, which, count));
    NrvRole role = NrvRole::None;
    VX_TRY(log, standInRole(ctx, admin, role));
    const VxResult result = nrv_formatGetRolePINRetries(ctx, role, which, count);
    log.add({logInt("outData", count)});
    return log.leave(result);
}

VxResult nrv_getConfirmedRolePINRetries(NrvContext& ctx, NrvRole role, uint32_t& count) {
    VX_TRY(nrv_formatGetRolePINRetries(ctx, role, RetryCount::Remaining, count));
    if (count != 0) return VXR_OK;
    nrv_dropPinInfoData(ctx, role);
    if (role == NrvRole::Admin) nrv_dropAdminRetryCount(ctx);
    return nrv_formatGetRolePINRetries(ctx, role, RetryCount::Remaining, count);
}

VxResult nrv_getConfirmedPINRetries(NrvContext& ctx, bool admin, uint32_t& count) {
    VX_TRY(nrv_formatGetPINRetries(ctx, admin, RetryCount::Remaining, count));
    if (count != 0) return VXR_OK;
    if (admin) {
        nrv_dropPinInfoData(ctx,
                            ctx.facts.smartCardType == SmartCardType::FileSystem ? NrvRole::Role4 : NrvRole::Admin);
        nrv_dropAdminRetryCount(ctx);
    } else {
        nrv_dropPinInfoData(ctx, NrvRole::User);
    }
    return nrv_formatGetPINRetries(ctx, admin, RetryCount::Remaining, count);
}
