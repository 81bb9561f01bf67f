// The try counts, the PIN policy and the PIN's state on a .NET card, in the engine's terms.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin_records.h"

// With `admin`, of the role that unblocks the user's PIN.
VxResult nrvnet_formatGetPINRetries(NrvContext& ctx, bool admin, RetryCount which, uint32_t& count);
VxResult nrvnet_formatGetRolePINRetries(NrvContext& ctx, NrvRole role, RetryCount which, uint32_t& count);

// A card that keeps no policy has a lenient one. Only a failure on the way to the card is returned.
VxResult nrvnet_getPinPolicy(NrvContext& ctx, NrvRole role, PinPolicy& policy);
VxResult nrvnet_setPinPolicy(NrvContext& ctx, NrvRole role, const PinPolicy& policy);

// True on a card that does not say. Only a failure on the way to the card is returned.
VxResult nrvnet_isPinInitialized(NrvContext& ctx, NrvRole role, bool& initialized);
