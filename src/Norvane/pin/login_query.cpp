/*
 * Reports whether a role counts as logged in, and works out which user types go with a key to be
 * generated, unwrapped or imported. While single logon is off, the login query trusts what
 * ctx.login already holds; failing that, it may ask the card and then the companion service, so a
 * mere query can log the user in and change that shared state. The key query takes size and use
 * from the templates, then lets a CC card's static keys or the requested user type settle the
 * list.
 */
#include "Norvane/pin/login_query.h"

#include "Norvane/engine_calls.h"
#include "Norvane/net/card_methods.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/token_login.h"
#include "Norvane/pin/verify.h"
#include "PROPERTY/settings.h"
#include "data/ec_encoding.h"
#include "log/log.h"
#include "service/single_logon.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_engine";

struct SingleLogon {
    bool on = false;
    bool timed = false;  // a kept PIN lasts only so long
};

SingleLogon singleLogonFor(const NrvContext& ctx, UserType userType) {
    // Any other user type gets both flags false, so its state comes from ctx.login first.
    if (userType != CKU_USER) return {};
    // A remote caller's logon process would otherwise answer for a session that is not its own.
    if (propIsOn("RemoteOptimization") && isLsassProcess() && ctx.caller.remote && ctx.caller.sessionId != 0) return {};
    // A timeout of 0 means no time limit; from 1 upwards askCard also checks that the kept PIN is
    // still there.
    return {.on = propIsOn("SingleLogon"), .timed = propGetIntOrZero("SingleLogonTimeout") >= 1};
}

bool isSsoActive(NrvContext& ctx, NrvRole role) {
    // The callback is optional: without one, single sign-on counts as inactive. It is asked by PIN
    // id, not by role.
    return role != NrvRole::Admin && ctx.callbacks && ctx.callbacks->isSsoActive &&
           ctx.callbacks->isSsoActive(ctx, nrv_roleToPinId(role));
}

// Whether the card still has the role verified, as single logon or single sign-on may have left it.
VxResult askCard(NrvContext& ctx, NrvRole role, const SingleLogon& singleLogon, RoleState& state) {
    bool inLogin = false;
    VX_TRY(nrv_isInLogin(ctx, role, inLogin));
    if (inLogin && singleLogon.on && singleLogon.timed) {
        logMessage("checking if SingleLogon PIN is still valid in the cache");
        if (vxSingleLogonCheck(ctx.slot.uniqueName.view()) != VXR_OK) {
            logMessage("Failed to get SingleLogon PIN from cache, probably because timeout elapsed");
            // The card may still have the role verified, but an elapsed timeout outweighs that:
            // the state stays LoggedOut, and the caller goes on to ask the service for a PIN.
            inLogin = false;
        } else {
            logMessage("SingleLogon PIN is still valid");
        }
    }
    if (inLogin) {
        // nrv_ensureLoginRole reads this flag too, and can then pass the role without another
        // login.
        ctx.login.of(role).loggedIn = true;
        state = RoleState::LoggedIn;
    }
    return VXR_OK;
}

// The companion service may keep the user's PIN from another process: the role is logged in with it.
void loginWithSingleLogonPin(NrvContext& ctx, RoleState& state) {
    SingleLogonPin pin;
    if (vxSingleLogonGetPin(ctx.slot.uniqueName.view(), pin) != VXR_OK) return;
    const VxResult result = nrv_loginRole(ctx, CKU_USER, pin.view());
    if (result == VXR_OK) {
        ctx.login.of(NrvRole::User).loggedIn = true;
        // Only a refused PIN is reported back with its value. Any other failure, such as a removed
        // card, proves nothing against the PIN, yet the kept one is cleared as well.
        state = RoleState::LoggedIn;
    } else if (result == CKR_PIN_INCORRECT) {
        vxSingleLogonPinRefused(ctx.slot.uniqueName.view(), pin.view());
    } else {
        (void)vxSingleLogonClearPin(ctx.slot.uniqueName.view());
    }
}

// A size of 0 means that none could be found, as with an unknown curve, and the caller refuses it;
// `result` is set only for a key type that is refused outright.
uint32_t keyBits(KeyOperation operation, const PkcsTemplate& privateKey, const PkcsTemplate& publicKey, bool& ec,
                 VxResult& result) {
    result = VXR_OK;
    ec = tmplFind(privateKey, CKA_KEY_TYPE) != nullptr;
    if (ec) {
        if (tmplGetULong(privateKey, CKA_KEY_TYPE) != CKK_EC) {
            result = CKR_TEMPLATE_INCONSISTENT;
            return 0;
        }
        // An import has its curve in the private template; the other operations give it in the
        // public one.
        const PkcsTemplate& holder = operation == KeyOperation::Import ? privateKey : publicKey;
        const EcCurveInfo* curve = asn1NamedCurve(tmplGetBytes(holder, CKA_EC_PARAMS));
        return curve ? curve->bits : 0;
    }
    if (operation == KeyOperation::Generate) return tmplGetULong(publicKey, CKA_MODULUS_BITS);
    // The modulus is counted in whole bytes: 256 bytes make 2048 bits.
    return static_cast<uint32_t>(8 * tmplGetBytes(privateKey, CKA_MODULUS).size());
}

bool isSignatureOnly(const PkcsTemplate& privateKey) {
    // Absent attributes count as allowed for decrypt and unwrap, so an empty template is not
    // signature-only: both must be set to false explicitly.
    return !tmplGetBool(privateKey, CKA_DECRYPT, true) && !tmplGetBool(privateKey, CKA_UNWRAP, true) &&
           tmplGetBool(privateKey, CKA_SIGN, true) && !tmplGetBool(privateKey, CKA_DERIVE, false);
}

// A CC card's static key of that size and use: role 3 guards its signature keys besides the user.
VxResult ccKeyUserTypes(NrvContext& ctx, uint32_t bits, bool signatureOnly, LoginUserTypes& types, bool& found) {
    NrvRole role = NrvRole::None;
    const auto usage = static_cast<uint8_t>(signatureOnly ? 1 : 3);
    const VxResult result =
        bits <= UINT16_MAX ? ctx.engine->staticKeyRole(ctx, usage, static_cast<uint16_t>(bits), role) : VXR_NOT_FOUND;
    found = result == VXR_OK;
    // No matching static key is no error: `found` stays false and the list is left as it was.
    if (result == VXR_NOT_FOUND) return VXR_OK;
    VX_TRY(result);
    if (role == NrvRole::Role3 && signatureOnly) (void)types.push(VXCKU_ROLE_3);
    return VXR_OK;
}

}  // namespace

VxResult nrv_getLoginStateRole(NrvContext& ctx, UserType userType, RoleState& state) {
    LogScope log(kModule, __func__, {logHex("userType", userType)});
    const NrvRole role = nrv_effectiveRole(ctx, nrv_userTypeToRole(userType));
    if (role == NrvRole::None) return log.leave(CKR_USER_TYPE_INVALID);
    const SingleLogon singleLogon = singleLogonFor(ctx, userType);
    const RoleLogin& slot = ctx.login.of(role);

    RoleState found = RoleState::LoggedOut;
    VxResult asked = VXR_OK;
    // With single logon on, both shortcuts are skipped, since a flag set earlier would hide that
    // the kept PIN has timed out.
    if (!singleLogon.on && slot.loggedIn) {
        found = RoleState::LoggedIn;
    } else if (!singleLogon.on && slot.cachedValue) {
        found = RoleState::PinCached;
    } else {
        const bool sso = isSsoActive(ctx, role);
        // A virtual card is never asked, though the kept PIN may still be tried on it below.
        const bool askable = !ctx.facts.isVirtual && role != NrvRole::Admin && (singleLogon.on || sso);
        // Of the .NET applets only version 7 can say whether a role is verified.
        if (ctx.facts.isNet) asked = nrvnet_getVersion(ctx);
        const bool cardCanSay = !ctx.facts.isNet || ctx.facts.appVersion.major == 7;
        if (asked == VXR_OK && askable && cardCanSay) asked = askCard(ctx, role, singleLogon, found);
        // This runs even when asking the card failed; that failure is still what the function
        // returns.
        if (found == RoleState::LoggedOut && singleLogon.on) loginWithSingleLogonPin(ctx, found);
    }
    // Written on failure too, so the result must be checked before the state is used.
    state = found;
    log.add({logInt("*login_state", valueOf(found))});
    return log.leave(asked);
}

// A query that fails leaves its flag as the caller set it, so both need a value beforehand. A PIN
// that is merely cached counts as logged in.
void nrv_checkLoginState(NrvContext& ctx, bool& user, bool& admin) {
    LogScope log(kModule, __func__);
    RoleState state = RoleState::LoggedOut;
    if (nrv_getLoginStateRole(ctx, CKU_USER, state) == VXR_OK) user = state != RoleState::LoggedOut;
    if (nrv_getLoginStateRole(ctx, CKU_SO, state) == VXR_OK) admin = state != RoleState::LoggedOut;
    log.add({logInt("*user", user), logInt("*admin", admin)});
}

VxResult nrv_getOperationLoginRole(NrvContext& ctx, KeyOperation operation, const PkcsTemplate& privateKey,
                                   const PkcsTemplate& publicKey, LoginUserTypes& userTypes) {
    LogScope log(kModule, __func__, {logInt("operation", valueOf(operation))});
    if (operation != KeyOperation::Unwrap && operation != KeyOperation::Generate && operation != KeyOperation::Import) {
        return log.leave(VXR_BAD_STATE);
    }
    const UserType userType = tmplGetULong(privateKey, VXCKA_PIN_ROLE_ID, CKU_USER);
    const size_t index = nrv_userTypeToIndex(userType);
    if (index >= kRoleCount)
        return log.fail(CKR_TEMPLATE_INCONSISTENT, "Invalid user type", {logHex("user", userType)});
    // A template without a class passes as a private key.
    if (tmplGetULong(privateKey, CKA_CLASS, CKO_PRIVATE_KEY) != CKO_PRIVATE_KEY) {
        return log.leave(CKR_TEMPLATE_INCONSISTENT);
    }
    bool ec = false;
    VxResult sized = VXR_OK;
    const uint32_t bits = keyBits(operation, privateKey, publicKey, ec, sized);
    VX_TRY(log, sized);
    const bool signatureOnly = isSignatureOnly(privateKey);
    log.add({logInt("bits", bits), logInt("sign", signatureOnly), logInt("key bits", bits)});
    if (bits == 0) return log.leave(CKR_ATTRIBUTE_VALUE_INVALID);
    LoginUserTypes types;
    (void)types.push(CKU_USER);
    if (ctx.facts.isCC) {
        // The card's static keys say which PIN guards a key of that size and use.
        bool found = false;
        VX_TRY(log, ccKeyUserTypes(ctx, bits, signatureOnly, types, found));
        // If role 3 guards the matching signature key, a request for VXCKU_ROLE_3 passes; the same
        // request for a key that may also decrypt is refused, as the list then holds the user
        // alone.
        if (found && userType != CKU_USER && std::ranges::find(types, userType) == types.end()) {
            return log.leave(CKR_ATTRIBUTE_VALUE_INVALID);
        }
    } else {
        if (index == nrv_roleToIndex(NrvRole::Admin)) return log.leave(CKR_ATTRIBUTE_VALUE_INVALID);
        // A lower index adds nothing, as CKU_USER is already in the list.
        if (index >= 2) (void)types.push(userType);
    }
    // Assigned only here, so the caller's list is untouched by every refusal above.
    userTypes = types;
    log.add({logInt("*size", types.size())});
    return log.leave(VXR_OK);
}
