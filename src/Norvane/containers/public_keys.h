// The public parts of the card's keys, and what the card says about each key: whether it needs the touch sensor, and
// whether it was made on the card. The answers are kept in the public cache.
#pragma once

#include "Norvane/key_spec.h"
#include "TOOL/base/buffer.h"
#include "apdu/status_word.h"

struct NrvContext;

// On both kinds of card. The .NET card names both keys of a container by its index, and tells them apart by their key
// spec; without one it gives the first.
VxResult nrv_getRsaModulus(NrvContext& ctx, KeyId keyId, Buffer& modulus);
VxResult nrv_getRsaModulus(NrvContext& ctx, KeyId keyId, KeySpec spec, Buffer& modulus);

// On the file-system card.
VxResult nrv_getRsaPubKeyModulus(NrvContext& ctx, KeyId keyId, Buffer& modulus);

// The point as the card keeps it: 04 || X || Y.
VxResult nrv_getEccPubKey(NrvContext& ctx, KeyId keyId, Buffer& point);

// False also when the card cannot say.
bool nrv_isKeyProtectedTS(NrvContext& ctx, KeyId keyId);

// CKR_FUNCTION_FAILED on a card that cannot say.
VxResult nrvmd_getKeyGenInfo(NrvContext& ctx, KeyId keyId, bool& generated);

// The answer of a card whose touch sensor was not touched in time cancels the operation.
VxResult nrv_mapTouchSenseStatus(Sw sw);
