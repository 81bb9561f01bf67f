// Session PINs as Windows uses them: one context presents the PIN once and gets a value, which other contexts present
// in its place until the PIN changes.
#include "Norvane/containers/container_map.h"
#include "Norvane/md/pins.h"
#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_pad.h"
#include "Norvane/pin/pin_status.h"
#include "Norvane/pin/retries.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/session_pin.h"
#include "Norvane/pin/verify.h"
#include "Norvane/ui/notice.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_md";

// What Windows is told when the card has refused a value.
VxResult refusalOf(NrvContext& ctx, NrvRole role, VxResult failure) {
    if (nrv_isInterruption(failure)) return failure;
    uint32_t tries = kUnknownTries;
    (void)nrv_getPinRetriesCount(ctx, role, RetryCount::Remaining, tries);
    return tries == 0 ? SCARD_W_CHV_BLOCKED : SCARD_W_WRONG_CHV;
}

VxResult checkPinUsable(NrvContext& ctx, NrvRole role) {
    if (!ctx.facts.isPlusCard) {
        bool initialized = false;
        VX_TRY(nrv_isPinInitialized(ctx, role, initialized));
        if (!initialized) {
            logMessage("PIN not initialized: reject");
            return CKR_PIN_EXPIRED;
        }
    }
    bool valid = true;
    VX_TRY(nrv_isPinInValidPeriod(ctx, role, valid));
    return valid ? VXR_OK : CKR_PIN_EXPIRED;
}

// The file-system card has session PINs for the user alone, the .NET card for every role but the administrator.
VxResult generateSession(NrvContext& ctx, NrvRole role, ByteView pin, SessionPin& sessionPin) {
    if (role == NrvRole::Admin || (!ctx.facts.isNet && role != NrvRole::User)) return SCARD_E_UNSUPPORTED_FEATURE;
    const VxResult result = nrv_genMsSession(ctx, role, pin, sessionPin);
    if (result == CKR_PIN_INCORRECT) return SCARD_W_WRONG_CHV;
    if (result == CKR_PIN_LOCKED) return SCARD_W_CHV_BLOCKED;
    // Making the value logged the user in on the file-system card, so that a logout must reach the card.
    if (result == VXR_OK && !ctx.facts.isNet) nrv_markLoggedIn(ctx, role, true);
    return result;
}

VxResult presentOnFileSystemCard(NrvContext& ctx, NrvRole role, ByteView sessionPin, bool padKind) {
    // The card's session values have one size; anything else is no value that it ever gave.
    if (sessionPin.size() != kMsSessionSize) return SCARD_W_WRONG_CHV;
    if (role != NrvRole::User) return SCARD_E_UNSUPPORTED_FEATURE;
    const VxResult presented = nrv_VerifyMSSession(ctx, role, sessionPin, padKind);
    if (presented != VXR_OK) {
        nrv_dropRetryCount(ctx, role);
        return refusalOf(ctx, role, presented);
    }
    nrv_markLoggedIn(ctx, role, true);
    return nrv_setRoleSessionPin(ctx, role, sessionPin);
}

VxResult presentOnNetCard(NrvContext& ctx, NrvRole role, ByteView sessionPin) {
    const VxResult presented = nrv_loginSessionPin(ctx, role, sessionPin);
    if (presented == CKR_PIN_INCORRECT) return SCARD_W_WRONG_CHV;
    if (presented == CKR_PIN_LOCKED) return SCARD_W_CHV_BLOCKED;
    VX_TRY(presented);
    return nrv_setRoleSessionPin(ctx, role, sessionPin);
}

// In place of a session value the pad's mark says that the PIN is to be typed on the pad.
VxResult loginOnPad(NrvContext& ctx, NrvRole role, ByteView sessionPin) {
    if (!sessionPin.empty() && ctx.login.of(role).loggedIn) return VXR_OK;
    PinPadNotices notices;
    VX_TRY(nrv_uiAnnouncePinPad(ctx, role, PinPadAction::Enter, kBalloonPinPadLogin, notices));
    const VxResult presented = nrv_ppadPlainLogin(ctx, role);
    if (presented == VXR_PIN_INCORRECT || presented == VXR_PIN_BLOCKED || presented == CKR_PIN_INCORRECT ||
        presented == CKR_PIN_LOCKED) {
        return refusalOf(ctx, role, presented);
    }
    return presented;
}

VxResult presentSessionValue(NrvContext& ctx, NrvRole role, ByteView sessionPin, bool padKind) {
    if (!ctx.facts.isNet && sessionPin.size() == kMsSessionSize) {
        return presentOnFileSystemCard(ctx, role, sessionPin, padKind);
    }
    if (padKind && (sessionPin.empty() || nrv_isPadSessionMark(sessionPin, role))) {
        return loginOnPad(ctx, role, sessionPin);
    }
    if (ctx.facts.isNet) return presentOnNetCard(ctx, role, sessionPin);
    return presentOnFileSystemCard(ctx, role, sessionPin, padKind);
}

}  // namespace

VxResult nrv_md_generateSessionPin(NrvContext& ctx, PinId pinId, ByteView pin, SessionPin& sessionPin) {
    LogScope log(kModule, __func__, {logInt("PinId", pinId), logSecretBytes("pin", pin)});
    const NrvRole role = nrv_pinIdToRole(pinId);
    if (role == NrvRole::None) return log.fail(CKR_ARGUMENTS_BAD, "Invalid PinID passed");
    VX_TRY(log, checkPinUsable(ctx, role));

    const OptionalPin given = pin.empty() ? OptionalPin() : OptionalPin(pin);
    AuthType authType = AuthType::Regular;
    VX_TRY(log, nrv_howToAuthenticate(ctx, role, given, authType));
    if (has(authType, AuthType::PinPad) && !given) {
        PinPadNotices notices;
        VX_TRY(log, nrv_uiAnnouncePinPad(ctx, role, PinPadAction::Enter, kBalloonPinPadLogin, notices));
        return log.leave(nrv_ppadSessionLogin(ctx, role, SessionPin::capacity(), sessionPin));
    }
    return log.leave(generateSession(ctx, role, pin, sessionPin));
}

VxResult nrv_md_loginSessionPin(NrvContext& ctx, PinId pinId, ByteView sessionPin) {
    LogScope log(kModule, __func__, {logInt("PinId", pinId), logSecretBytes("sessionPin", sessionPin)});
    const NrvRole role = nrv_pinIdToRole(pinId);
    if (role == NrvRole::None) return log.leave(SCARD_E_INVALID_PARAMETER);
    if (nrv_checkTriesLeft(ctx, role) != VXR_OK) return log.leave(SCARD_W_CHV_BLOCKED);

    if (ctx.callbacks != nullptr && ctx.callbacks->isSso(ctx, pinId)) {
        bool inLogin = false;
        if (nrv_isInLogin(ctx, role, inLogin) == VXR_OK && inLogin) return log.leave(VXR_OK);
    }
    if (role == NrvRole::Admin) return log.leave(SCARD_E_UNSUPPORTED_FEATURE);

    bool padKind = false;
    VX_TRY(log, nrv_isRoleUsingProtectedAuthenticationPath(ctx, role, false, padKind));
    VX_TRY(log, presentSessionValue(ctx, role, sessionPin, padKind));
    // The map that Windows was shown may now reach the card; the login stands whatever becomes of that.
    if (role == NrvRole::User) (void)nrv_flushFixedContainersMap(ctx);
    return log.leave(VXR_OK);
}
