// What the holder sees while the card waits for them: the progress dialog over the caller's window, for the pin pad
// and the token's touch sensor. None of it appears in the logon, LSA, service-host or service processes.
#pragma once

#include <optional>
#include <string_view>

#include "Norvane/context.h"
#include "Norvane/pin/card_balloon.h"
#include "Norvane/roles.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/win32.h"

// False in the processes that must never show a window.
bool nrv_uiMayShowWindows();

// The first visible top-level window of this process and its visible ancestors of this process, else the active
// window, else the foreground window when it is ours, else the desktop. None inside "java.exe".
HWND nrv_uiGetOwnerWindow();

// The window that the caller named for the card, else nrv_uiGetOwnerWindow.
HWND nrv_uiOwnerFor(const NrvContext& ctx);

// A modeless dialog with one line of text, and the wait cursor, until nrv_uiHideProgress. A second one replaces the
// first. Texts are cut to 255 characters.
void nrv_uiShowProgress(HWND owner, std::wstring_view title, std::wstring_view text);
void nrv_uiHideProgress();

enum class PinPadAction : uint8_t { Enter, Change };

// The progress dialog that tells the holder to type the role's PIN on the reader's pin pad, until the end of the scope.
// Entering has the title "Use PIN Pad to Logon"; for a change the text is the title too. Whether to show it at all is
// the caller's to decide.
class [[nodiscard]] PinPadProgress : Pinned {
public:
    PinPadProgress(const NrvContext& ctx, NrvRole role, PinPadAction action);
    ~PinPadProgress() { nrv_uiHideProgress(); }
};

// How the holder learns to use the pad: from the companion service's balloon with "PinPadNotify" 1, else from the
// progress dialog; from nothing with 2, with "Silent" set, or in a process that shows no windows. Both end with the
// scope of `notices`. A setting that cannot be read is returned, and nothing is shown.
struct PinPadNotices {
    std::optional<CardBalloon> balloon;
    std::optional<PinPadProgress> progress;
};
VxResult nrv_uiAnnouncePinPad(const NrvContext& ctx, NrvRole role, PinPadAction action, uint32_t balloonId,
                              PinPadNotices& notices);

// The touch-sensor notice, shown unless the last recorded touch is less than 30 seconds old.
void ShowTSProgress(const NrvContext& ctx);
// `recordTouch`: the operation succeeded, so the holder touched the token now.
void HideTSProgress(bool recordTouch);

// The touch-sensor notice for one operation on a key behind the sensor, until the end of the scope.
class [[nodiscard]] TouchProgress : Pinned {
public:
    explicit TouchProgress(const NrvContext& ctx) { ShowTSProgress(ctx); }
    ~TouchProgress() { HideTSProgress(succeeded_); }

    void succeeded() { succeeded_ = true; }

private:
    bool succeeded_ = false;
};
