#include "Norvane/ui/pin_dialog.h"

#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/retries.h"
#include "Norvane/pin/verify.h"
#include "Norvane/ui/notice.h"
#include "Norvane/ui/prompt.h"
#include "Norvane/ui/resource_ids.h"
#include "PROPERTY/settings.h"
#include "log/log.h"
#include "windows/module.h"

namespace {

constexpr const char* kModule = "nrv_ui";
constexpr UINT_PTR kProbeTimer = 171;
constexpr UINT kProbeEveryMs = 2500;
constexpr DWORD kMaxTyped = 256;

// What one opening of the dialog shares with its procedure.
struct PinDialog {
    NrvContext& ctx;
    NrvRole role;
    const PromptText& label;
    Secret<kMaxTyped + 1> typed = Secret<kMaxTyped + 1>::zeros();  // with room for the edit control's terminator
    bool cancelled = true;
};

// One PIN dialog at a time in the process.
constinit SRWLOCK dialogLock = SRWLOCK_INIT;

class [[nodiscard]] DialogLock : Pinned {
public:
    DialogLock() { AcquireSRWLockExclusive(&dialogLock); }
    ~DialogLock() { ReleaseSRWLockExclusive(&dialogLock); }
};

// The probes keep the card's login state fresh while the holder types; their answers are not needed.
void probeLogin(NrvContext& ctx, NrvRole role) {
    bool inLogin = false;
    (void)nrv_isInLogin(ctx, role, inLogin);
}

void openDialog(HWND dialog, PinDialog& state) {
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(&state));
    SetDlgItemTextW(dialog, NRV_IDC_PIN_MESSAGE, state.label.c_str());
    SendDlgItemMessageW(dialog, NRV_IDC_PIN_EDIT, EM_LIMITTEXT, kMaxTyped, 0);
    SetFocus(GetDlgItem(dialog, NRV_IDC_PIN_EDIT));
    probeLogin(state.ctx, NrvRole::User);
    SetTimer(dialog, kProbeTimer, kProbeEveryMs, nullptr);
}

// The edit control keeps its own copy: empty it before the window goes.
void closeDialog(HWND dialog, PinDialog& state, bool ok) {
    KillTimer(dialog, kProbeTimer);
    state.cancelled = !ok;
    if (ok) {
        const int length = GetDlgItemTextA(dialog, NRV_IDC_PIN_EDIT, reinterpret_cast<char*>(state.typed.data()),
                                           static_cast<int>(state.typed.capacity()));
        if (!state.typed.resize(static_cast<size_t>(std::max(length, 0)))) state.typed.clear();
    } else {
        state.typed.clear();
    }
    SetDlgItemTextA(dialog, NRV_IDC_PIN_EDIT, "");
    EndDialog(dialog, ok ? IDOK : IDCANCEL);
}

INT_PTR CALLBACK nrv_uiPinDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        openDialog(dialog, *reinterpret_cast<PinDialog*>(lParam));
        return FALSE;  // the focus is set
    }
    auto* state = reinterpret_cast<PinDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (state == nullptr) return FALSE;
    switch (message) {
        case WM_TIMER:
            if (wParam == kProbeTimer) probeLogin(state->ctx, state->role);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL) return FALSE;
            closeDialog(dialog, *state, LOWORD(wParam) == IDOK);
            return TRUE;
        default: return FALSE;
    }
}

// The CC card's links, as far as the dialog must know them: whether the user's PIN stands for the others.
VxResult isLinkedMode(NrvContext& ctx, bool& linkedMode) {
    linkedMode = false;
    if (!ctx.facts.isCC) return VXR_OK;
    PinLinkCCStatus status = kLinkStatusNone;
    VX_TRY(nrv_pinLinkGetCCStatus(ctx, status));
    linkedMode = status == kLinkStatusLinked;
    return VXR_OK;
}

// In linked mode the holder types the user's PIN, and only where "EnableMDPinUIForLinkedMode" allows a dialog for it.
VxResult promptForLinkedMode(bool linkedMode, NrvRole& promptRole) {
    if (!linkedMode) return VXR_OK;
    if (!propIsOn("EnableMDPinUIForLinkedMode")) {
        logMessage("enableLinkedMD", {logString("text", "EnableMDPinUIForLinkedMode is Disabled")});
        return SCARD_W_SECURITY_VIOLATION;
    }
    promptRole = NrvRole::User;
    return VXR_OK;
}

VxResult refuseLocked(NrvContext& ctx, NrvRole role) {
    PromptText text;
    VX_TRY(getLockedMessage(ctx, role, text));
    nrv_uiShowPinError(ctx, text);
    return SCARD_W_CHV_BLOCKED;
}

}  // namespace

VxResult nrv_credUiPrompt(NrvContext& ctx, NrvRole role, TypedPin& pin) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("cbPinLen", TypedPin::capacity())});
    // A locked PIN is reported as such before the links decide whether the dialog may ask for it.
    bool linkedMode = false;
    VX_TRY(log, isLinkedMode(ctx, linkedMode));
    uint32_t tries = kUnknownTries;
    VX_TRY(log, nrv_getPinRetries(ctx, role, RetryCount::Remaining, tries));
    if (tries == 0) return log.leave(refuseLocked(ctx, role));
    NrvRole promptRole = role;
    VX_TRY(log, promptForLinkedMode(linkedMode, promptRole));

    PromptText label;
    VX_TRY(log, getMessage(ctx, promptRole, label));
    DialogLock lock;
    PinDialog state{.ctx = ctx, .role = role, .label = label};
    const INT_PTR answer = DialogBoxParamW(moduleState.handle, MAKEINTRESOURCEW(NRV_IDD_PIN), nrv_uiOwnerFor(ctx),
                                           nrv_uiPinDlgProc, reinterpret_cast<LPARAM>(&state));
    if (answer == -1 || answer == 0) return log.fail(VXR_GENERAL, "DialogBoxParamW", {logHex("rv", GetLastError())});
    if (state.cancelled) return log.leave(SCARD_W_CANCELLED_BY_USER);
    if (!pin.assign(state.typed.view())) return log.leave(VXR_GENERAL);
    log.add({logInt("*pinLen", pin.size())});
    return log.leave(VXR_OK);
}

VxResult nrv_uiCheckLinkedMode(NrvContext& ctx, NrvRole& promptRole) {
    bool linkedMode = false;
    VX_TRY(isLinkedMode(ctx, linkedMode));
    return promptForLinkedMode(linkedMode, promptRole);
}

void nrv_uiShowPinError(const NrvContext& ctx, std::wstring_view text) {
    PromptText terminated;
    terminated.appendCut(text);
    const int answer = MessageBoxW(nrv_uiOwnerFor(ctx), terminated.c_str(), L"PIN Error", MB_OK | MB_ICONWARNING);
    logMessage("MessageBoxW", {logInt("ret", answer)});
}
