// Session PINs: values that the card hands out for a PIN, and accepts in its place for a while.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_value.h"

// Both refuse with CKR_PIN_INCORRECT or CKR_PIN_LOCKED. The file-system card has session PINs for the user alone.
VxResult nrv_genMsSession(NrvContext& ctx, NrvRole role, ByteView pin, SessionPin& sessionPin);

// The .NET card's session value for a PIN, made from the challenge that it enciphers under the PIN's key. A PIN that
// does not open the challenge is shown to the card, which counts the try, and gives VXR_ACCESS_DENIED.
VxResult nrvnet_generateSessionPinEx(NrvContext& ctx, NrvRole role, ByteView pin, SessionPin& sessionPin);

// The key under which the .NET card enciphers what belongs to a PIN: the PIN's SHA-1 filled up with zeros.
using NetPinKey = Secret<24>;
VxResult nrvnet_pinKey(ByteView pin, NetPinKey& key);
VxResult nrv_loginSessionPin(NrvContext& ctx, NrvRole role, ByteView sessionPin);

// CKR_PIN_LOCKED when the role has no try left.
VxResult nrv_checkTriesLeft(NrvContext& ctx, NrvRole role);
