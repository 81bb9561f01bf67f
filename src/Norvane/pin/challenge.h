// The administrator logs in by enciphering a challenge of the card. A challenge holds for the next command only.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_value.h"

// The administrator's key in commands.
inline constexpr uint8_t kAdminKeyRef = 0x31;

using Response = Secret<kResponseSize>;

VxResult nrv_getChallenge(NrvContext& ctx, Challenge& challenge);

// Triple DES, with a key of 16 or 24 bytes.
VxResult nrv_des3EncryptBlock(ByteView key, const Challenge& block, Response& response);

// Fetches a challenge and answers it.
VxResult nrv_VerifyPinChR(NrvContext& ctx, NrvRole role, ByteView key);

// On the file-system card. A refusal is CKR_PIN_INCORRECT, a blocked key VXR_PIN_BLOCKED.
// The .NET card's check of a response to its challenge: CKR_PIN_INCORRECT or CKR_PIN_LOCKED when it refuses.
VxResult nrvnet_verifyResponse(NrvContext& ctx, NrvRole role, ByteView response);

VxResult nrv_VerifyResponse(NrvContext& ctx, ByteView response);

// Without a response the command costs no try, and only asks how many are left. `tries` is written if the card says.
VxResult nrv_VerifyResponseGetRetry(NrvContext& ctx, OptionalPin response, uint32_t& tries);

// VXR_OK unless the card is an SIS profile on which a PUK has taken the administrator's place; then `refusal`.
VxResult nrv_checkAdminAvailable(const NrvContext& ctx, VxResult refusal);
