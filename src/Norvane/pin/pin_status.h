// Whether a PIN has been set, must be changed, or has outlived its validity period.
#pragma once

#include "Norvane/context.h"

VxResult nrv_isPinInitialized(NrvContext& ctx, NrvRole role, bool& initialized);
VxResult nrv_setPinInitializedFlag(NrvContext& ctx, NrvRole role, bool initialized);

// A plus card has a flag for it. On the others a PIN must be changed until it counts as initialised.
VxResult nrv_getMustChangePinRole(NrvContext& ctx, NrvRole role, bool& mustChange);
VxResult nrvmd_setMustChangePinRole(NrvContext& ctx, NrvRole role, bool mustChange);

// Sets the must-change state on either kind of card, and on both roles of a link.
VxResult nrv_setChangePin(NrvContext& ctx, NrvRole role, bool mustChange);

// On a card without validity periods every PIN is valid, and its age and period are 0. Both are in days.
VxResult nrv_isPinInValidPeriod(NrvContext& ctx, NrvRole role, bool& isValid);
uint32_t nrv_getPinAge(NrvContext& ctx, NrvRole role);
uint32_t nrv_getPinMaxAge(NrvContext& ctx, NrvRole role);

// In seconds since 1970.
void nrv_setPinValidityStartTime(NrvContext& ctx, NrvRole role, uint32_t startTime);
void nrv_setPinValidityStartTimeNOW(NrvContext& ctx, NrvRole role);

// CKR_PIN_EXPIRED for a PIN that was never set (which a plus card finds out itself), and for one that is too old.
VxResult nrv_checkPinInitialized(NrvContext& ctx, NrvRole role);
VxResult nrv_checkPinValidity(NrvContext& ctx, NrvRole role);
