// Changes PINs and the administrator's key, and unblocks PINs with the administrator's login or with a PUK.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/pin_value.h"

// In place of a new try limit: the card keeps the one it has.
inline constexpr uint32_t kKeepMaxTries = 0xFFFFFFFF;

enum class PinOperation : uint8_t { Change = 0, UnblockByAdmin = 1, UnblockByPuk = 2 };

// Binds the key to the role's PIN, so that using it needs that role's login.
VxResult nrv_setKeyRole(NrvContext& ctx, uint8_t keyId, NrvRole role);

// From the old value to the new, in whichever way the role's PIN is changed.
VxResult nrv_changePin(NrvContext& ctx, NrvRole role, OptionalPin oldPin, OptionalPin newPin, uint32_t maxTries);

// `proof` is the old value of a change, or the PUK of an unblock by PUK; an unblock by the administrator needs none, as
// the administrator must be logged in.
VxResult nrv_changeReferenceData(NrvContext& ctx, PinOperation operation, NrvRole role, OptionalPin proof,
                                 ByteView newPin, uint32_t maxTries);

// A wrong old value is CKR_PIN_INCORRECT. The administrator's new key must be presented afterwards.
VxResult nrv_changeReferenceData_changePin_admin(NrvContext& ctx, OptionalPin oldKey, ByteView newKey,
                                                 uint32_t maxTries);
VxResult nrv_changeReferenceData_changePin_user(NrvContext& ctx, NrvRole role, ByteView oldPin, ByteView newPin,
                                                uint32_t maxTries);
VxResult nrv_changeReferenceData_unblock_user_by_admin(NrvContext& ctx, NrvRole role, OptionalPin response,
                                                       ByteView newPin, uint32_t maxTries);
VxResult nrv_changeReferenceData_unblock_user_by_PUK(NrvContext& ctx, NrvRole role, ByteView puk, ByteView newPin,
                                                     uint32_t maxTries);

// Whether a new PIN meets the role's policy: CKR_PIN_LEN_RANGE for its length, CKR_PIN_INVALID for any other rule.
// It is asked before anything reaches the card, so that a PIN that breaks a rule costs no try.
VxResult nrv_checkNewPin(NrvContext& ctx, NrvRole role, ByteView newPin);

// From an old value to a new one as the holder typed them, and then logs the role out. The new value is kept.
VxResult nrv_setPin(NrvContext& ctx, NrvRole role, OptionalPin oldPin, OptionalPin newPin, uint32_t maxTries);

// Through the role's unblocking role: the administrator logs in, or the PUK's cached value is presented.
VxResult nrv_resetPIN(NrvContext& ctx, NrvRole role, ByteView newPin, uint32_t maxTries);
VxResult nrv_resetPIN_regular(NrvContext& ctx, NrvRole role, ByteView newPin, uint32_t maxTries);
