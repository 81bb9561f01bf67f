#include "Norvane/keys/key_use.h"

#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/verify.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

VxResult nrvKeyOfHandle(NrvContext& ctx, NrvObjectHandle handle, CardKey& key) {
    const KeyLookup lookup = {
        .container = indexOf(handle), .keySpec = keySpecOf(handle), .checkUsed = true, .isUsed = true};
    CardKey found;
    VX_TRY(nrv_getKeyId(ctx, lookup, found));
    found.handle = handle;
    key = found;
    return VXR_OK;
}

VxResult nrvAfterUse(NrvContext& ctx, const CardKey& key, VxResult result) {
    const VxResult logout = nrv_checkLogoutAfterUse(ctx, key.handle, key.role);
    return result != VXR_OK ? result : logout;
}

namespace {

constexpr const char* kModule = "nrv_Keys";

// The PIN cache policy of a PIN that is asked for at every use.
constexpr uint8_t kAlwaysPrompt = 3;

}  // namespace

VxResult nrv_checkLogoutAfterUse(NrvContext& ctx, NrvObjectHandle handle, NrvRole role) {
    LogScope log(kModule, __func__, {logHex("handle", handle), logHex("role", role)});
    if (role == NrvRole::User && propIsOn("SkipUserPinNonRepudiationCheck")) return log.leave(VXR_OK);

    bool inLogin = false;
    VX_TRY(log, nrv_isInLogin(ctx, role, inLogin));
    if (inLogin) {
        NrvPinInfo info;
        VX_TRY(log, nrv_getPinInfo(ctx, role, info));
        if (info.cachePolicyType != kAlwaysPrompt) return log.leave(VXR_OK);
    }

    // A linked role is logged out with the source of its link.
    NrvRole leaving = role;
    if (nrv_pinLinkCheckConfig(ctx) == VXR_OK) {
        PinLink link;
        VX_TRY(log, nrv_pinLinkGetRoleLink(ctx, role, link));
        if (link.inUse()) leaving = link.sourceRole;
    }
    return log.leave(nrv_LogoutRole(ctx, leaving));
}
