// Asking the holder for a role's PIN when the engine has none: the PIN dialog of the library's own resources, the
// Windows credential prompt, or the reader's pin pad. The user's own PIN prompt belongs to Windows.
#pragma once

#include "Norvane/context.h"
#include "Norvane/roles.h"
#include "TOOL/base/fixed_string.h"

using PromptText = FixedWideString<2050>;

// "Enter the Administrator PIN." and its kin, from the purpose in the role's PIN information.
VxResult getMessage(NrvContext& ctx, NrvRole role, PromptText& text);
// "Enter the User PIN via the PIN Pad reader." or "Change the ...".
PromptText getMessageForPinpad(const NrvContext& ctx, NrvRole role, bool change);
// "Administrator PIN is locked."
VxResult getLockedMessage(NrvContext& ctx, NrvRole role, PromptText& text);

// Logs the role in with what the holder types, in a dialog or on the pin pad. A cancelled dialog gives
// SCARD_W_CANCELLED_BY_USER, a locked PIN SCARD_W_CHV_BLOCKED and a wrong one SCARD_W_WRONG_CHV after telling the
// holder the tries left. In a process that shows no windows CKR_USER_NOT_LOGGED_IN.
VxResult nrv_promptLogin(NrvContext& ctx, NrvRole role);

// Unblocks the role on the pin pad, telling the holder to use it.
VxResult nrv_promptChangePin(NrvContext& ctx, NrvRole role);
