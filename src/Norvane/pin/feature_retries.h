// The try counts that the feature objects and the token flags show, on either kind of card.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin_records.h"

// In all of these `count` is 0 after a failure.

// Of the user or the administrator, or of the role that stands in for them on this card.
VxResult nrv_formatGetPINRetries(NrvContext& ctx, bool admin, RetryCount which, uint32_t& count);
VxResult nrv_formatGetRolePINRetries(NrvContext& ctx, NrvRole role, RetryCount which, uint32_t& count);

// The user's remaining tries, as the card has them now.
VxResult nrv_refreshUserPinRetries(NrvContext& ctx, uint32_t& count);

// Remaining tries. A count of 0 is not taken from the caches, as somebody may have unblocked the PIN since.
VxResult nrv_getConfirmedPINRetries(NrvContext& ctx, bool admin, uint32_t& count);
VxResult nrv_getConfirmedRolePINRetries(NrvContext& ctx, NrvRole role, uint32_t& count);
