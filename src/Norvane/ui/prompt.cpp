#include "Norvane/ui/prompt.h"

#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_flows.h"
#include "Norvane/pin/pin_pad.h"
#include "Norvane/pin/retries.h"
#include "Norvane/ui/notice.h"
#include "Norvane/ui/pin_dialog.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_ui";

enum class PromptKind : uint8_t { Dialog, CredentialPrompt };

// Packaged apps cannot show the library's dialog, so they get the Windows prompt unless a dialog type is set.
PromptKind promptKind() {
    const uint32_t dialogType = propGetIntOrZero("DialogType");
    if (dialogType == 1 || (dialogType == 0 && isUWP())) return PromptKind::CredentialPrompt;
    return PromptKind::Dialog;
}

VxResult loginOnPinPad(NrvContext& ctx, NrvRole role) {
    PinPadNotices notices;
    VX_TRY(nrv_uiAnnouncePinPad(ctx, role, PinPadAction::Enter, kBalloonPinPadLogin, notices));
    return nrv_ppadLogin(ctx, role);
}

// After the library's dialog a refused PIN is explained to the holder, who may try again.
VxResult explainRefusal(NrvContext& ctx, NrvRole role) {
    uint32_t tries = kUnknownTries;
    VX_TRY(nrv_getPinRetries(ctx, role, RetryCount::Remaining, tries));
    if (tries == 0) return SCARD_W_CHV_BLOCKED;
    PromptText text;
    text.appendCut(L"You entered an incorrect PIN.\nNumber of retries: ");
    wchar_t number[12] = {};
    (void)_snwprintf(number, std::size(number) - 1, L"%u", tries);
    text.appendCut(number);
    nrv_uiShowPinError(ctx, text);
    return SCARD_W_SECURITY_VIOLATION;
}

VxResult loginWithPrompt(NrvContext& ctx, NrvRole role) {
    const PromptKind kind = promptKind();
    TypedPin pin;
    VX_TRY(kind == PromptKind::Dialog ? nrv_credUiPrompt(ctx, role, pin) : nrv_credUiPromptNew(ctx, role, pin));
    // Another process may have used the card while the holder was typing.
    if (ctx.callbacks != nullptr) VX_TRY(ctx.callbacks->refreshCardState(ctx));
    const VxResult result = nrv_LoginRole(ctx, role, pin.view());
    const bool refused = result == CKR_PIN_INCORRECT || result == CKR_PIN_LOCKED;
    if (kind == PromptKind::Dialog && refused) return explainRefusal(ctx, role);
    return result;
}

}  // namespace

VxResult nrv_promptLogin(NrvContext& ctx, NrvRole role) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    AuthType authType{};
    VX_TRY(log, nrv_howToAuthenticate(ctx, role, std::nullopt, authType));
    if (has(authType, AuthType::PinPad)) return log.leave(loginOnPinPad(ctx, role));

    if (!nrv_uiMayShowWindows()) return log.fail(CKR_USER_NOT_LOGGED_IN, "no window in this process");
    if (propIsOn("Silent")) return log.fail(CKR_USER_NOT_LOGGED_IN, "silent");
    // Windows asks for the user's PIN itself.
    if (role == NrvRole::User) return log.fail(CKR_USER_NOT_LOGGED_IN, "user role");
    return log.leave(loginWithPrompt(ctx, role));
}

VxResult nrv_promptChangePin(NrvContext& ctx, NrvRole role) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    // The administrator has answered already: the unblock must not ask for its login again.
    const ScopedSetting unlock("PINpadUnlock", 1);
    VX_TRY(log, unlock.result());
    PinPadNotices notices;
    VX_TRY(log, nrv_uiAnnouncePinPad(ctx, role, PinPadAction::Change, kBalloonPinPadChange, notices));
    return log.leave(nrv_initPinRole(ctx, nrv_roleToUserType(role), std::nullopt, kKeepMaxTries, false, std::nullopt));
}
