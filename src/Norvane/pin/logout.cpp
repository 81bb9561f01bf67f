#include "Norvane/pin/logout.h"

#include "Norvane/card/profile.h"
#include "Norvane/link/transmit.h"
#include "Norvane/net/pin_methods.h"
#include "Norvane/pin/challenge.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/token_login.h"
#include "Norvane/pin/verify.h"
#include "log/log.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_pin";
constexpr uint8_t kLogoutP1 = 0xFF;

// What role 3 is locked with when the administrator leaves a card whose role 3 it alone may use.
constexpr std::string_view kRole3LockValue = "QWPLMZ";
constexpr int kMaxRole3LockTries = 15;

VxResult logoutAdmin(NrvContext& ctx) {
    Apdu apdu = nrvCommand(ctx, Ins::ExternalAuthenticate, kLogoutP1, kAdminKeyRef);
    apdu.addFill(0x00, kResponseSize);
    // Whatever the card says, the administrator is gone.
    return nrvApduTransmit(ctx, Sm::Case3 | Sm::NoOpen, apdu);
}

VxResult logoutPinRole(NrvContext& ctx, NrvRole role) {
    PinSmScope sm(ctx);
    VX_TRY(sm.openFor(role));
    Apdu apdu = nrv_emptyVerifyCommand(ctx, role, kLogoutP1);
    const Sm mode = isCertTestProcess() ? Sm::Case3 | Sm::NoRepair : Sm::Case3;
    return nrvApduSend(ctx, mode, apdu);
}

VxResult nrvmd_unauthenticateRole(NrvContext& ctx, NrvRole roles) {
    LogScope log(kModule, __func__, {logHex("roles", valueOf(roles))});
    AllPinInfo info;
    AllPinPolicies policies;
    VX_TRY(log, nrv_getAllPinInfo(ctx, info));
    VX_TRY(log, nrv_getPinPolicyAll(ctx, policies));

    for (size_t index = 0; index < kRoleCount; ++index) {
        const NrvRole role = nrv_indexToRole(index);
        if (role == NrvRole::Admin) continue;
        if (info[index].type == PinType::NoPin || !ctx.login.roles[index].loggedIn) roles &= ~role;
    }
    for (size_t index = 0; index < nrv_getRolesCount(ctx); ++index) {
        const NrvRole role = nrv_indexToRole(index);
        if (!has(roles, role)) continue;
        VX_TRY(log, role == NrvRole::Admin ? logoutAdmin(ctx) : logoutPinRole(ctx, role));
        ctx.login.roles[index].loggedIn = false;
    }
    return log.leave(VXR_OK);
}

// The administrator leaves with the card's de-authentication, every other role with its own logout. A logout that
// fails is returned, and leaves the role logged in.
VxResult nrvnet_unauthenticateRole(NrvContext& ctx, NrvRole roles) {
    LogScope log(kModule, __func__, {logHex("roles", valueOf(roles))});
    for (size_t index = 0; index < kRoleCount; ++index) {
        const NrvRole role = nrv_indexToRole(index);
        if (!has(roles, role)) continue;
        NrvPinInfo info;
        VX_TRY(log, nrv_getPinInfo(ctx, role, info));
        if (role == NrvRole::Admin) continue;
        PinPolicy policy;
        VX_TRY(log, nrv_getPinPolicy(ctx, role, policy));
        if (info.type == PinType::NoPin || !ctx.login.roles[index].loggedIn) roles &= ~role;
    }
    for (size_t index = 0; index < nrv_getRolesCount(ctx); ++index) {
        const NrvRole role = nrv_indexToRole(index);
        if (!has(roles, role)) continue;
        VX_TRY(log, role == NrvRole::Admin ? nrvnet_deauthenticateEx(ctx, role) : nrvnet_roleLogout(ctx, role));
        ctx.login.roles[index].loggedIn = false;
    }
    return log.leave(VXR_OK);
}

// The set of roles that this context has logged in.
NrvRole loggedInRoles(const NrvContext& ctx) {
    NrvRole roles = NrvRole::None;
    for (size_t index = 0; index < kRoleCount; ++index) {
        if (ctx.login.roles[index].loggedIn) roles |= nrv_indexToRole(index);
    }
    return roles;
}

VxResult nrv_logoutRoleMask(NrvContext& ctx, NrvRole& roles) {
    if (roles == NrvRole::All) roles = loggedInRoles(ctx);
    if (roles == NrvRole::None) return CKR_USER_NOT_LOGGED_IN;
    const VxResult result = nrv_unauthenticateRole(ctx, roles);
    for (size_t index = 0; index < kRoleCount; ++index) {
        if (has(roles, nrv_indexToRole(index))) ctx.login.roles[index].loggedIn = false;
    }
    if (has(roles, NrvRole::User)) ctx.login.userLoggedIn = false;
    if (has(roles, NrvRole::Admin)) ctx.login.adminLoggedIn = false;
    return result;
}

// Role 3 is not the caller's to use there: it stays blocked until the administrator sets it again.
VxResult lockRole3(NrvContext& ctx) {
    for (int attempt = 0; attempt < kMaxRole3LockTries; ++attempt) {
        const VxResult result =
            nrv_LoginRole(ctx, NrvRole::Role3, asBytes(kRole3LockValue), {.checkedAs = VXCKU_ROLE_3});
        if (result == CKR_PIN_LOCKED) return VXR_OK;
        if (result != CKR_PIN_INCORRECT) {
            logMessage("Expected CKR_PIN_LOCKED or CKR_PIN_INCORRECT");
            return result;
        }
    }
    return VXR_OK;
}

}  // namespace

VxResult nrv_unauthenticateRole(NrvContext& ctx, NrvRole roles) {
    return ctx.facts.isNet ? nrvnet_unauthenticateRole(ctx, roles) : nrvmd_unauthenticateRole(ctx, roles);
}

VxResult nrv_LogoutRole(NrvContext& ctx, NrvRole roles) {
    LogScope log("nrv_engine", __func__, {logHex("role", valueOf(roles))});
    LoginState& login = ctx.login;
    if (login.secondAuth) login.of(NrvRole::User).loggedIn = true;

    VxResult result = nrv_logoutRoleMask(ctx, roles);

    bool freedPin = false;
    for (size_t index = 0; index < kRoleCount; ++index) {
        if (!has(roles, nrv_indexToRole(index))) continue;
        ProtectedBuffer& cached = login.roles[index].cachedValue;
        freedPin = freedPin || cached;
        cached.reset();
    }
    if (has(roles, NrvRole::User)) login.msSession = false;
    login.secondAuth = false;
    login.secondAuthPin.reset();
    if (ctx.facts.isVirtual && has(roles, NrvRole::User)) login.virtualSessionValue.reset();
    if (freedPin && result == CKR_USER_NOT_LOGGED_IN) result = VXR_OK;
    return log.leave(result);
}

VxResult nrv_Logout(NrvContext& ctx, UserType userType) {
    LogScope log("nrv_engine", __func__, {logHex("user", userType)});
    const NrvRole roles = userType == kNoUserType ? NrvRole::All : nrv_userTypeToRole(userType);
    if (roles == NrvRole::None) return log.leave(CKR_USER_TYPE_INVALID);
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    const VxResult result = nrv_LogoutRole(ctx, roles);
    if (userType != CKU_SO || !ctx.facts.role3ChallengeResponse || ctx.facts.isNet) return log.leave(result);
    (void)nrv_LogoutRole(ctx, NrvRole::Role3);
    const VxResult locked = lockRole3(ctx);
    return log.leave(result != VXR_OK ? result : locked);
}
