// The two windows in which the holder types a PIN: the library's own dialog and the Windows credential prompt.
#pragma once

#include "Norvane/context.h"
#include "Norvane/roles.h"
#include "TOOL/base/buffer.h"

// In the ANSI code page, without a terminator.
using TypedPin = Secret<256>;

// The library's dialog. SCARD_W_CANCELLED_BY_USER when the holder cancels, SCARD_W_CHV_BLOCKED (after a message box)
// when the role has no try left, SCARD_W_WRONG_CHV when linked PINs are not to be typed here.
VxResult nrv_credUiPrompt(NrvContext& ctx, NrvRole role, TypedPin& pin);

// The Windows credential prompt, with the token's label as the user name. Its own error when it fails or is cancelled.
VxResult nrv_credUiPromptNew(NrvContext& ctx, NrvRole role, TypedPin& pin);

// On a CC card whose PINs are linked the holder types the user's PIN, and only where "EnableMDPinUIForLinkedMode"
// allows a dialog for it: else SCARD_W_WRONG_CHV. `promptRole` is the role whose PIN the prompt asks for.
VxResult nrv_uiCheckLinkedMode(NrvContext& ctx, NrvRole& promptRole);

// Whether the process runs in an app package, which cannot show the library's dialog.
bool isUWP();
bool nrv_uiIsWin7OrLess();

// A warning box titled "PIN Error" over the window that the caller named, else the owner window.
void nrv_uiShowPinError(const NrvContext& ctx, std::wstring_view text);
