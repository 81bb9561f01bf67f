// What the holder sees while the card waits for them: the progress dialog, the companion service's balloons and the
// touch-sensor notice. None of it appears in the logon, LSA, service-host or service processes.
#pragma once

#include <string_view>

#include "Norvane/context.h"
#include "Norvane/pin/roles.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/win32.h"

// The titles of the companion service's balloons.
inline constexpr uint32_t kBalloonPinPadLogin = 40071;
inline constexpr uint32_t kBalloonPinPadChange = 40073;
inline constexpr uint32_t kBalloonPinPadUnblock = 40075;
inline constexpr uint32_t kBalloonTouch = 40077;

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
bool nrv_uiProgressShown();

// Asks the companion service for a balloon about this card, and takes it away at the end of the scope.
class [[nodiscard]] Balloon : Pinned {
public:
    explicit Balloon(const NrvContext& ctx) : ctx_(ctx) {}
    ~Balloon() { clear(); }

    // Replaces the one shown before. The service's answer is returned.
    VxResult show(uint32_t titleId);
    void clear();

private:
    const NrvContext& ctx_;
    bool shown_ = false;
};

enum class PinPadAction : uint8_t { Enter, Change };

// Tells the holder to use the reader's pin pad while a pin-pad command runs: the progress dialog with "PinPadNotify" 0,
// a balloon with 1, nothing with 2, with "Silent" set or in a process that shows no windows. Ends at the end of the
// scope.
class [[nodiscard]] PinPadNotice : Pinned {
public:
    explicit PinPadNotice(const NrvContext& ctx) : balloon_(ctx) {}
    ~PinPadNotice() { end(); }

    // Entering: the title "Use PIN Pad to Logon". Changing: the text is the title too. A failure to read the settings
    // is returned, and nothing is shown.
    VxResult begin(NrvContext& ctx, NrvRole role, PinPadAction action, uint32_t balloonId);
    void end();

private:
    Balloon balloon_;
    bool dialog_ = false;
};

// The touch-sensor notice, shown unless the last recorded touch is less than 30 seconds old.
void ShowTSProgress(const NrvContext& ctx);
// `recordTouch`: the operation succeeded, so the holder touched the token now.
void HideTSProgress(bool recordTouch);
