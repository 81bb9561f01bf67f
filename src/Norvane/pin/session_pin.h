// Session PINs: values that the card hands out for a PIN, and accepts in its place for a while.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_value.h"

// Both refuse with CKR_PIN_INCORRECT or CKR_PIN_LOCKED. The file-system card has session PINs for the user alone.
VxResult nrv_genMsSession(NrvContext& ctx, NrvRole role, ByteView pin, SessionPin& sessionPin);
VxResult nrv_loginSessionPin(NrvContext& ctx, NrvRole role, ByteView sessionPin);

// CKR_PIN_LOCKED when the role has no try left.
VxResult nrv_checkTriesLeft(NrvContext& ctx, NrvRole role);
