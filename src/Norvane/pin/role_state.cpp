/*
 * Keeps a context's login state by role: the cached PIN value, the logged-in flags and the PIN of
 * single logon. Ordinary and session PINs share one routine, told apart by a flag, while
 * nrv_markLoggedIn changes flags without touching a value. The user's and the administrator's
 * flags exist twice, in the role's slot and as fields of the login state, and must be set
 * together.
 */
#include "Norvane/pin/role_state.h"

#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_role";

VxResult cacheRolePin(NrvContext& ctx, NrvRole role, bool isSession, bool loggedIn, ByteView value) {
    // The file-system card hands out session values for its user alone.
    if (isSession && role != NrvRole::User && !ctx.facts.isNet) return CKR_ARGUMENTS_BAD;
    if (!nrv_isValidRole(role)) {
        logMessage("Invalid argument", {logHex("role", valueOf(role))});
        return VXR_BAD_ARGUMENT;
    }

    LoginState& login = ctx.login;
    RoleLogin& slot = login.of(role);
    // The old value goes first, so that a failed copy leaves the role with no cached value instead
    // of an outdated one.
    slot.cachedValue.reset();
    if (role == NrvRole::User) login.msSession = false;

    if (!value.empty()) {
        VX_TRY(protBufFromData(value, slot.cachedValue));
        slot.loggedIn = loggedIn;
        if (role == NrvRole::Admin) login.adminLoggedIn = loggedIn;
        if (role == NrvRole::User) {
            login.msSession = isSession;
            login.userLoggedIn = loggedIn;
        }
    }

    // An ordinary PIN leaves the single logon value alone. An empty session value for the user
    // clears it.
    if (isSession && role == NrvRole::User) {
        login.singleLogonPin.reset();
        if (!value.empty()) return protBufFromData(value, login.singleLogonPin);
    }
    return VXR_OK;
}

}  // namespace

uint8_t nrv_roleToPinRef(const NrvContext& ctx, NrvRole role) {
    if (!nrv_isValidRole(role)) return 0xFF;
    if (ctx.facts.isNet) return static_cast<uint8_t>(nrv_roleToIndex(role));
    // The global reference is for the user alone; the other roles keep their local references on
    // such a card too.
    if (role == NrvRole::User && ctx.facts.globalPin) return kGlobalPinRef;
    return static_cast<uint8_t>(kLocalPinRef | nrv_roleToPinId(role));
}

size_t nrv_getRolesCount(const NrvContext& ctx) {
    return ctx.facts.isVirtual ? 2 : kRoleCount;
}

VxResult nrv_setRolePinCache(NrvContext& ctx, NrvRole role, bool loggedIn, ByteView value) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("loggedIn", loggedIn)});
    return log.leave(cacheRolePin(ctx, role, false, loggedIn, value));
}

VxResult nrv_setRoleSessionPin(NrvContext& ctx, NrvRole role, ByteView value) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("value", value)});
    return log.leave(cacheRolePin(ctx, role, true, true, value));
}

void nrv_markLoggedIn(NrvContext& ctx, NrvRole role, bool loggedIn) {
    if (!nrv_isValidRole(role)) return;
    ctx.login.of(role).loggedIn = loggedIn;
    if (role == NrvRole::User) ctx.login.userLoggedIn = loggedIn;
    if (role == NrvRole::Admin) ctx.login.adminLoggedIn = loggedIn;
}
