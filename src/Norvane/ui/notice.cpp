/*
 * Tells the user that a card call is waiting for a PIN pad or a touch, and finds the window that
 * should own such a notice. nrv_uiAnnouncePinPad chooses between a balloon and the progress
 * dialog; ShowTSProgress uses the same dialog for touches. The dialog's window, texts and saved
 * cursor live in one process-wide state behind a lock, so a new dialog replaces the previous one.
 */
#include "Norvane/ui/notice.h"

#include "Norvane/ui/prompt.h"
#include "Norvane/ui/resource_ids.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/process_name.h"
#include "log/log.h"
#include "windows/module.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_ui";
constexpr DWORD kTouchQuietMs = 30000;

using ProgressText = FixedWideString<256>;

// One progress dialog for the process, made and destroyed on the thread that runs the card call.
struct ProgressState {
    SRWLOCK lock = SRWLOCK_INIT;
    HWND window = nullptr;
    ProgressText title;
    ProgressText text;
    HCURSOR previousCursor = nullptr;
    // Tells "no touch yet" from a recorded tick count of 0.
    bool touched = false;
    DWORD lastTouch = 0;
};

constinit ProgressState progress;

// An SRW lock is not recursive: a function that holds this must not call nrv_uiShowProgress or
// nrv_uiHideProgress, which take it themselves.
class [[nodiscard]] ProgressLock : Pinned {
public:
    ProgressLock() { AcquireSRWLockExclusive(&progress.lock); }
    ~ProgressLock() { ReleaseSRWLockExclusive(&progress.lock); }
};

// Asks the dialog to show the stored text again.
constexpr UINT kRefreshText = WM_USER + 1;

// WM_INITDIALOG arrives inside CreateDialogParamW, while nrv_uiShowProgress holds the lock on this
// same thread. Taking the lock here would deadlock.
INT_PTR CALLBACK nrv_uiProgressDlgProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowTextW(dialog, progress.title.c_str());
            SetDlgItemTextW(dialog, NRV_IDC_PROGRESS_TEXT, progress.text.c_str());
            return TRUE;
        case kRefreshText: SetDlgItemTextW(dialog, NRV_IDC_PROGRESS_TEXT, progress.text.c_str()); return TRUE;
        default: return FALSE;
    }
}

struct WindowSearch {
    DWORD processId = GetCurrentProcessId();
    HWND found = nullptr;
};

bool isOurs(HWND window) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return processId == GetCurrentProcessId();
}

BOOL CALLBACK nrv_uiEnumWindowsProc(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<WindowSearch*>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    // Takes a window that is visible and not a child; TRUE goes on to the next one, FALSE ends the
    // enumeration.
    if (processId != search.processId || (style & (WS_CHILD | WS_VISIBLE)) != WS_VISIBLE) return TRUE;
    search.found = window;
    return FALSE;
}

// Up through the parents, as long as they are ours and visible.
HWND outermost(HWND window) {
    // For a popup, GetParent answers its owner, so a dialog leads to the frame that owns it.
    for (HWND parent = GetParent(window); parent != nullptr && isOurs(parent) && IsWindowVisible(parent);
         parent = GetParent(parent)) {
        window = parent;
    }
    return window;
}

}  // namespace

bool nrv_uiMayShowWindows() {
    return !isWinlogonProcess() && !isLogonUiProcess() && !isLsassProcess() && !isSvchostProcess() &&
           !currentProcessIsService();
}

// Falls back step by step: a visible window of this process, the calling thread's active window,
// the foreground window if it is ours, then the desktop. A java process gets null, so its dialogs
// have no owner.
HWND nrv_uiGetOwnerWindow() {
    if (isProcessName("java")) return nullptr;
    WindowSearch search;
    EnumWindows(nrv_uiEnumWindowsProc, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return outermost(search.found);
    if (HWND active = GetActiveWindow(); active != nullptr) return active;
    if (HWND foreground = GetForegroundWindow(); foreground != nullptr && isOurs(foreground)) return foreground;
    return GetDesktopWindow();
}

HWND nrv_uiOwnerFor(const NrvContext& ctx) {
    if (ctx.parentWindow != kNoParentWindow) return reinterpret_cast<HWND>(ctx.parentWindow);
    return nrv_uiGetOwnerWindow();
}

void nrv_uiShowProgress(HWND owner, std::wstring_view title, std::wstring_view text) {
    LogScope log(kModule, __func__, {logPtr("hWndParent", owner)});
    // Comes before the lock, which it takes itself, and before the texts and window handle of an
    // earlier dialog are overwritten.
    nrv_uiHideProgress();
    ProgressLock lock;
    progress.title.clear();
    progress.title.appendCut(title);
    progress.text.clear();
    progress.text.appendCut(text);
    progress.window = CreateDialogParamW(moduleState.handle, L"PROG_DLG", owner, nrv_uiProgressDlgProc, 0);
    if (progress.window == nullptr) {
        log.message("CreateDialogParamW", {logHex("rv", GetLastError())});
        return;
    }
    ShowWindow(progress.window, SW_SHOW);
    // The thread goes on into a card command and pumps no messages until it ends: paint now.
    RedrawWindow(progress.window, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // Reached only with a window, so nrv_uiHideProgress, which returns early without one, restores
    // just a cursor that was saved here.
    progress.previousCursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
}

void nrv_uiHideProgress() {
    ProgressLock lock;
    if (progress.window == nullptr) return;
    // DestroyWindow works only on the thread that created the window, so showing and hiding must
    // share a thread.
    DestroyWindow(progress.window);
    progress.window = nullptr;
    SetCursor(progress.previousCursor);
    progress.previousCursor = nullptr;
}

PinPadProgress::PinPadProgress(const NrvContext& ctx, NrvRole role, PinPadAction action) {
    // For a change, the message serves as both title and text.
    const PromptText text = getMessageForPinpad(ctx, role, action == PinPadAction::Change);
    const std::wstring_view title = action == PinPadAction::Change ? text.view() : L"Use PIN Pad to Logon";
    nrv_uiShowProgress(nrv_uiOwnerFor(ctx), title, text);
}

VxResult nrv_uiAnnouncePinPad(const NrvContext& ctx, NrvRole role, PinPadAction action, uint32_t balloonId,
                              PinPadNotices& notices) {
    uint32_t notify = 0;
    uint32_t silent = 0;
    VX_TRY(vxPropGetInt("PinPadNotify", notify));
    VX_TRY(vxPropGetInt("Silent", silent));
    // PinPadNotify 2 or a nonzero Silent shows nothing and still succeeds. Otherwise 1 gives the
    // balloon and any other value, 0 included, the dialog.
    if (notify == 2 || silent != 0 || !nrv_uiMayShowWindows()) return VXR_OK;
    if (notify == 1) {
        notices.balloon.emplace(ctx, balloonId);
    } else {
        notices.progress.emplace(ctx, role, action);
    }
    return VXR_OK;
}

void ShowTSProgress(const NrvContext& ctx) {
    const HWND owner = nrv_uiOwnerFor(ctx);
    const DWORD now = GetTickCount();
    bool recent = false;
    {
        // The block frees the lock before nrv_uiShowProgress needs it.
        ProgressLock lock;
        // Unsigned subtraction survives the wrap of the tick count: a touch at 0xFFFFFF00 and a
        // now of 0x100 give 0x200, or 512 ms, which is still within the quiet time.
        recent = progress.touched && now - progress.lastTouch <= kTouchQuietMs;
    }
    LogScope log(kModule, __func__,
                 {logPtr("hWndParent", owner), logInt("currentTickes", now), logInt("g_dwLastTS", progress.lastTouch)});
    if (recent) return;
    nrv_uiShowProgress(owner, L"Touch Sense Device", L"Touch the token to complete the operation.");
}

void HideTSProgress(bool recordTouch) {
    nrv_uiHideProgress();
    // Without a recorded touch, the quiet time neither starts nor is extended, and the next
    // ShowTSProgress decides by the earlier touch, if there was one.
    if (!recordTouch) return;
    ProgressLock lock;
    progress.touched = true;
    progress.lastTouch = GetTickCount();
}
