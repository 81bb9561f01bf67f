// How many tries a role has, and has left.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/feature_retries.h"

inline constexpr uint32_t kUnknownTries = 0xFFFFFFFF;

// Asks the card. `tries` is kUnknownTries after a failure, and when the card has no way to say.
VxResult nrv_getPinRetriesCount(NrvContext& ctx, NrvRole role, RetryCount which, uint32_t& tries);
VxResult nrv_getAdminRetryCounterPlusCard(NrvContext& ctx, RetryCount which, uint32_t& tries);

// By the role's policy; kUnknownTries when that sets no limit.
VxResult nrv_getPinMaxTries(NrvContext& ctx, NrvRole role, uint32_t& tries);

// From the caches where they have it, but a remaining count of 0 is confirmed with the card.
VxResult nrv_getPinRetries(NrvContext& ctx, NrvRole role, RetryCount which, uint32_t& tries);

// After anything that may have changed a count. These drop, from both caches, the administrator's remaining tries, and
// all that holds the role's.
void nrv_dropAdminRetryCount(NrvContext& ctx);

// The PIN states that secure messaging asks for anew each time it opens: the user's PIN information and the
// administrator's remaining tries. Dropping them first makes the reading go to the card.
void nrv_dropPinStates(NrvContext& ctx);
VxResult nrv_readPinStates(NrvContext& ctx);
void nrv_dropRetryCount(NrvContext& ctx, NrvRole role);

// Whether a result says that the card or the way to it failed, or that the holder gave up, and so nothing of the PIN.
bool nrv_isInterruption(VxResult result);

// What the failed presentation of a PIN comes to: CKR_PIN_LOCKED when the role has no try left, else CKR_PIN_INCORRECT.
// An interruption stays what it is.
VxResult nrv_explainRefusal(NrvContext& ctx, NrvRole role, VxResult failure);
