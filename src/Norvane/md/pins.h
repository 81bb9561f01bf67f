// Logging in as Windows asks for it: by PIN identifier, with a PIN or a session PIN.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/feature_retries.h"
#include "Norvane/pin/pin_value.h"

// Which PIN identifiers the card has. The thin-client card has the user and the administrator only, an SIS profile
// with a PUK no administrator, and a CC+ card four roles.
bool nrv_md_supportedRole(NrvContext& ctx, PinId pinId);

VxResult nrv_md_getRoleAttemptsRemaining(NrvContext& ctx, PinId pinId, RetryCount which, uint32_t& tries);

// Without a PIN the holder is asked for one: on a pin pad always, otherwise only with `prompt`.
VxResult nrv_md_loginPin(NrvContext& ctx, PinId pinId, ByteView pin, bool prompt);

// Whether the card lets a PIN change set the role's try limit to `count`.
VxResult nrv_md_supportChangeRetryCount(NrvContext& ctx, PinId pinId, uint32_t count, bool& supported);

// The try limit that the role's policy and the card both allow; 0xFFFFFFFF on the thin-client card.
VxResult nrv_md_maxRetryRole(NrvContext& ctx, PinId pinId, uint32_t& maximum);

// A refusal is SCARD_W_WRONG_CHV or SCARD_W_CHV_BLOCKED. An empty PIN leaves it to the pin pad.
VxResult nrv_md_generateSessionPin(NrvContext& ctx, PinId pinId, ByteView pin, SessionPin& sessionPin);
VxResult nrv_md_loginSessionPin(NrvContext& ctx, PinId pinId, ByteView sessionPin);
