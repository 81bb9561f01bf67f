/*
 * Carries the token layer's login and PIN calls over to the card's roles. Each call maps a user
 * type, a key or a setting to a role, lets a token configuration forbid the change where that
 * applies, and leaves the PIN work to the login, change and link functions. A login or change on
 * the administrator's side then drops the cached tries whether it succeeded or not, since a
 * failure may have cost one. Where the token is configured for it, a login with the
 * administrator's key also gives role 3 a new random PIN.
 */
#include "Norvane/pin/token_login.h"

#include "CRYPTO/random.h"
#include "Norvane/card/profile.h"
#include "Norvane/engine_calls.h"
#include "Norvane/pin/challenge.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/login_query.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_link_repair.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/pin_status.h"
#include "Norvane/pin/retries.h"
#include "Norvane/pin/role_state.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/hex.h"
#include "cache/cache.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_engine";

// Role 3's PIN under its challenge-response configuration: made of random printable bytes after each login of the
// administrator, and known to nobody. It fills the card's PIN field: the plus cards take 64 bytes, the others only
// their padded field, which a longer PIN would never reach.
constexpr size_t kRole3PinSize = 64;
// Far more than is needed, because some bytes are skipped: 223 of the 256 byte values are above
// 0x20, so about 435 of 500 are usable on average, against 64 wanted at most.
constexpr size_t kRole3RandomSize = 500;

VxResult replaceRole3Pin(NrvContext& ctx) {
    const size_t size = ctx.facts.isPlusCard ? kRole3PinSize : kPaddedPinSize;
    auto random = Secret<kRole3RandomSize>::zeros();
    VX_TRY(rngGetBytes(random.bytes()));
    PinValue pin;
    for (const uint8_t byte : random) {
        if (pin.size() == size) break;
        // Blanks and control characters are skipped: 0x20 is left out and 0x21 is taken. There is
        // no upper limit, so bytes from 0x7F on are taken too.
        if (byte > 0x20) (void)pin.append({&byte, 1});
    }
    // Too few usable bytes end the attempt before the card is touched; a shorter PIN is never set.
    if (pin.size() < size) {
        logMessage("Failed to generated random Role#3");
        return CKR_FUNCTION_FAILED;
    }
    // No current PIN is given, as nobody knows it: the change rests on the administrator's login,
    // which must have come first. Role 3 is then logged in at once, because the value is not
    // available after this function returns.
    VX_TRY(nrv_changeReferenceData_unblock_user_by_admin(ctx, NrvRole::Role3, std::nullopt, pin.view(), kKeepMaxTries));
    return nrv_LoginRole(ctx, NrvRole::Role3, pin.view());
}

// On a CC card in linked mode a login of the administrator's side leaves what the public cache holds of the roles'
// PIN information stale.
void dropLinkedPinInfo(NrvContext& ctx, std::initializer_list<NrvRole> roles) {
    if (!nrv_isLinkedMode(ctx)) return;
    for (const NrvRole role : roles) vxCacheClear(ctx.publicCache, pinInfoDataName(role).view());
}

// An administrator's key as 48 hexadecimal digits, or as 8 to 32 bytes.
VxResult readAdminKey(ByteView typed, VxResult wrongDigits, Secret<32>& key) {
    // The length alone decides how the input is read. 48 characters are hexadecimal and give 24
    // bytes; 24 characters are taken as the key itself. Lengths of 33 to 47, or above 48, are
    // refused.
    if (typed.size() == 2 * kAdminKeySize) {
        auto decoded = Secret<32>::zeros();
        size_t count = 0;
        const VxResult read = hexDecode(asText(typed), decoded.bytes(), count);
        // 48 characters that are not all hexadecimal digits are never tried as a raw key. The
        // caller chooses the error, so that a bad current key and a bad new one can be told apart.
        if (read != VXR_OK || count != kAdminKeySize) return wrongDigits;
        // The buffer holds 32 bytes; without this its view would include eight zeros after the 24
        // of the key.
        decoded.truncate(count);
        key = decoded;
        return VXR_OK;
    }
    if (typed.size() < 8 || typed.size() > 32) return CKR_PIN_LEN_RANGE;
    return key.assign(typed) ? VXR_OK : CKR_PIN_LEN_RANGE;
}

}  // namespace

// Under this one state the PUK's role takes the administrator's place; every other role, and every
// other state, passes unchanged.
NrvRole nrv_effectiveRole(const NrvContext& ctx, NrvRole role) {
    return role == NrvRole::Admin && ctx.facts.sis == SisState::PukUnblocks ? NrvRole::Role4 : role;
}

VxResult nrv_getAdminSideRole(NrvContext& ctx, NrvRole& role) {
    NrvRole chosen = NrvRole::Admin;
    // Only with this setting is the card asked which role unblocks the user; otherwise it is the
    // administrator. The replacement by nrv_effectiveRole applies to either outcome.
    if (propIsOn("MultiSlotSupport")) VX_TRY(nrv_getPinUnblockRole(ctx, NrvRole::User, chosen));
    role = nrv_effectiveRole(ctx, chosen);
    return VXR_OK;
}

VxResult nrv_changeUnblockRolePin(NrvContext& ctx, OptionalPin oldPin, OptionalPin newPin) {
    LogScope log(kModule, __func__);
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    NrvRole role = NrvRole::Admin;
    if (propIsOn("MultiSlotSupport")) {
        VX_TRY(log, nrv_getPinUnblockRole(ctx, NrvRole::User, role));
        // The PUK's own holder changes it; an administrator who is logged in changes the administrator's key.
        if (role == NrvRole::Role4 && ctx.login.adminLoggedIn && !ctx.login.of(NrvRole::Role4).loggedIn) {
            role = NrvRole::Admin;
        }
    }
    // Comes last, so it also applies to the administrator chosen just above: where the PUK
    // unblocks, that choice turns back into role 4.
    role = nrv_effectiveRole(ctx, role);
    return log.leave(nrv_setPin(ctx, role, oldPin, newPin, kKeepMaxTries));
}

VxResult nrv_setSoKey(NrvContext& ctx, ByteView newKey, ByteView current) {
    LogScope log(kModule, __func__, {logSecretBytes("newKey", newKey), logSecretBytes("current", current)});
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    // The .NET card takes the current key along with the change in one call. The others need a
    // login with it first, and the change then carries no old key.
    if (ctx.facts.isNet) {
        const VxResult changed = nrv_changeReferenceData_changePin_admin(ctx, current, newKey, kKeepMaxTries);
        nrv_dropAdminRetryCount(ctx);
        return log.leave(changed);
    }
    // Asked before the current key is presented, so that a forbidden change costs no try and
    // leaves no login behind.
    VX_TRY(log,
           nrv_refuseUnderRole3Config(ctx, "changing admin key not allowed because of specific token configuration"));
    VxResult result = nrv_loginSoKey(ctx, current);
    if (result == VXR_OK) result = nrv_changeReferenceData_changePin_admin(ctx, std::nullopt, newKey, kKeepMaxTries);
    nrv_dropAdminRetryCount(ctx);
    return log.leave(result);
}

VxResult nrv_setUserPin(NrvContext& ctx, OptionalPin oldPin, OptionalPin newPin, uint32_t maxTries) {
    LogScope log(kModule, __func__);
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    VX_TRY(log, nrv_setPin(ctx, NrvRole::User, oldPin, newPin, maxTries));
    // The PIN is changed by now, so a state that cannot be read is not reported as an error. Only
    // a user known to be logged out is logged in with the new PIN.
    RoleState state = RoleState::LoggedOut;
    if (nrv_getLoginStateRole(ctx, CKU_USER, state) == VXR_OK && state == RoleState::LoggedOut) {
        return log.leave(nrv_loginRole1(ctx, newPin));
    }
    return log.leave(VXR_OK);
}

VxResult nrv_setPinRole(NrvContext& ctx, UserType userType, OptionalPin oldPin, OptionalPin newPin, uint32_t maxTries) {
    LogScope log(kModule, __func__, {logHex("userType", userType)});
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    // Mapped to the effective role before the checks, so that a request for the administrator can
    // end up changing role 4's PIN.
    const NrvRole role = nrv_effectiveRole(ctx, nrv_userTypeToRole(userType));
    if (role == NrvRole::None) return log.leave(CKR_USER_TYPE_INVALID);
    // The configuration that makes role 3's PIN random must not have it replaced by a chosen one,
    // so the refusal stands before the change.
    if (role == NrvRole::Role3) {
        VX_TRY(log, nrv_refuseUnderRole3Config(
                        ctx, "nrv_setPinRole - changing Role#3 not allowed because of specific token configuration"));
    }
    VX_TRY(log, nrv_setPin(ctx, role, oldPin, newPin, maxTries));
    RoleState state = RoleState::LoggedOut;
    if (nrv_getLoginStateRole(ctx, CKU_USER, state) == VXR_OK && state == RoleState::LoggedOut) {
        return log.leave(nrv_LoginRole(ctx, role, newPin));
    }
    return log.leave(VXR_OK);
}

VxResult nrv_loginUnblockRole(NrvContext& ctx, OptionalPin pin) {
    LogScope log(kModule, __func__);
    NrvRole role = NrvRole::Admin;
    VX_TRY(log, nrv_getAdminSideRole(ctx, role));
    // The result is kept rather than returned at once, because the caches have to be dropped after
    // a failed login as well.
    const VxResult result = nrv_loginRole(ctx, nrv_roleToUserType(role), pin);
    nrv_dropAdminRetryCount(ctx);
    dropLinkedPinInfo(ctx, {NrvRole::Admin, NrvRole::Role4});
    return log.leave(result);
}

VxResult nrv_loginSoKey(NrvContext& ctx, ByteView response) {
    LogScope log(kModule, __func__, {logSecretBytes("response", response)});
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    if (ctx.facts.isNet) {
        const VxResult verified = nrvnet_verifyResponse(ctx, NrvRole::Admin, response);
        if (verified == VXR_OK) nrv_markLoggedIn(ctx, NrvRole::Admin, true);
        nrv_dropAdminRetryCount(ctx);
        return log.leave(verified);
    }
    VX_TRY(log, nrv_checkAdminAvailable(ctx, CKR_PIN_INCORRECT));

    VxResult result = nrv_VerifyResponse(ctx, response);
    // The administrator has to be logged in before role 3's PIN can be replaced. If the
    // replacement fails, the whole call reports that failure, although the administrator's flag
    // stays set.
    if (result == VXR_OK) {
        nrv_markLoggedIn(ctx, NrvRole::Admin, true);
        if (ctx.facts.role3ChallengeResponse) result = replaceRole3Pin(ctx);
    }
    if (result == VXR_ACCESS_DENIED) result = CKR_PIN_INCORRECT;
    nrv_dropAdminRetryCount(ctx);
    dropLinkedPinInfo(ctx, {NrvRole::Admin});
    // Role 3's PIN may just have been replaced, so what was cached about it no longer holds.
    if (ctx.facts.role3ChallengeResponse) nrv_dropPinInfoData(ctx, NrvRole::Role3);
    return log.leave(result);
}

// Not the same as nrv_LoginRole, from which it differs by one capital: this one takes a user type,
// has the login checked as that type, and refuses role 3. The calls above that use nrv_LoginRole
// directly go without these options.
VxResult nrv_loginRole(NrvContext& ctx, UserType userType, OptionalPin pin) {
    return nrv_LoginRole(ctx, nrv_userTypeToRole(userType), pin, {.checkedAs = userType, .refuseRole3 = true});
}

VxResult nrv_loginRole1(NrvContext& ctx, OptionalPin pin) {
    return nrv_loginRole(ctx, CKU_USER, pin);
}

VxResult nrv_setMustChangePassword(NrvContext& ctx, UserType userType) {
    LogScope log(kModule, __func__, {logHex("userType", userType)});
    const NrvRole role = nrv_userTypeToRole(userType);
    if (role == NrvRole::None) return log.leave(CKR_USER_TYPE_INVALID);
    // The role is checked first, so an unknown user type is reported as such whatever the state of
    // the card.
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    return log.leave(nrv_setChangePin(ctx, role, true));
}

VxResult nrv_Rsa2ndAuthLogin(NrvContext& ctx, NrvObjectHandle handle, OptionalPin pin) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    switch (classOf(handle)) {
        case ObjectClass::ReaderCertificate:
        case ObjectClass::ReaderCaCertificate: return log.leave(CKR_OBJECT_HANDLE_INVALID);
        case ObjectClass::RsaPrivateKey:
        case ObjectClass::EcPrivateKey: {
            NrvRole role = NrvRole::User;
            // The role comes from the key that the handle names, by its index and key spec, so two
            // keys on one card may ask for different PINs.
            VX_TRY(log, ctx.engine->keyRole(ctx, indexOf(handle), keySpecOf(handle), role));
            return log.leave(nrv_LoginRole(ctx, role, pin));
        }
        // Other objects need no second login: the call succeeds and the PIN is not looked at.
        default: return log.leave(VXR_OK);
    }
}

VxResult nrv_Rsa2ndAuthLogout(NrvContext& ctx) {
    // Only the kept PIN is forgotten. The card is not told, and the logged-in flags stay as they
    // are.
    ctx.login.secondAuthPin.reset();
    return VXR_OK;
}

VxResult nrv_repairLinkRole(NrvContext& ctx, UserType userType, const LinkRepairValues& values) {
    LogScope log(kModule, __func__,
                 {logHex("userType", userType), logSecretBytes("curPin", values.currentPin),
                  logSecretBytes("newPin", values.newPin), logSecretBytes("curLinkedPin", values.currentLinkedPin),
                  logSecretBytes("newLinkedPin", values.newLinkedPin)});
    // No profile check: it refuses the very card whose administrator's link this repairs.
    const NrvRole role = nrv_userTypeToRole(userType);
    if (role == NrvRole::User) {
        // The limit covers the three values that are passed on. `currentLinkedPin` has no part in
        // the user's repair, so it is neither checked nor used.
        constexpr size_t kMaxLinkedPin = 16;
        if (values.currentPin.size() > kMaxLinkedPin || values.newPin.size() > kMaxLinkedPin ||
            values.newLinkedPin.size() > kMaxLinkedPin) {
            return log.leave(CKR_PIN_LEN_RANGE);
        }
        return log.leave(nrv_pinLinkFixUserBrokenByAdmin(ctx, values.currentPin, values.newPin, values.newLinkedPin));
    }
    if (role == NrvRole::Admin) {
        Secret<32> currentKey;
        Secret<32> newKey;
        // Bad digits in the current key give CKR_PIN_INVALID, in the new one CKR_ARGUMENTS_BAD; a
        // wrong length gives CKR_PIN_LEN_RANGE for both. Both are read before the repair starts,
        // so bad input leaves the card unchanged.
        VX_TRY(log, readAdminKey(values.currentPin, CKR_PIN_INVALID, currentKey));
        VX_TRY(log, readAdminKey(values.newPin, CKR_ARGUMENTS_BAD, newKey));
        // The views point into the two local secrets, which must therefore live until the repair
        // returns. The PUK values go through as typed.
        return log.leave(nrv_pinLinkFixAdminBroken(ctx, {.oldAdminPin = currentKey.view(),
                                                         .newAdminPin = newKey.view(),
                                                         .oldPuk = values.currentLinkedPin,
                                                         .newPuk = values.newLinkedPin}));
    }
    return log.leave(CKR_USER_TYPE_INVALID);
}
