// The commands that present a PIN or a session value, and that ask whether one has been presented. They know nothing
// of prompts, links or cached values.
#pragma once

#include <optional>

#include "Norvane/context.h"
#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/pin_value.h"
#include "apdu/apdu.h"

// In whichever way the role logs in: the caller's decision for this value, or nrv_howToAuthenticate's. Success marks
// the role as logged in.
VxResult nrv_authenticateRole(NrvContext& ctx, NrvRole role, OptionalPin value,
                              std::optional<AuthType> decided = std::nullopt);

// A PIN, or the key of a challenge-response role. The file-system card refuses a PIN with VXR_PIN_INCORRECT or
// VXR_PIN_BLOCKED, the .NET card with CKR_PIN_INCORRECT or CKR_PIN_LOCKED.
VxResult nrv_VerifyPin(NrvContext& ctx, NrvRole role, ByteView pin);

struct VerifyOptions {
    bool checkInit = true;      // refuse a PIN that was never set
    bool checkValidity = true;  // refuse one that is too old
    bool forceSM = false;       // the caller sees to secure messaging
    bool sessionStep = false;   // the middle step of making a session value, which skips all of the above
};

// A plain PIN. The .NET card heeds checkInit alone.
VxResult nrv_VerifyPinPT(NrvContext& ctx, NrvRole role, ByteView pin, const VerifyOptions& options = {});
VxResult nrvmd_VerifyPinPTEx(NrvContext& ctx, NrvRole role, ByteView pin, const VerifyOptions& options);
VxResult nrvnet_VerifyPinPT(NrvContext& ctx, NrvRole role, ByteView pin, bool checkInit);

// A change of the role's PIN whose protected answer was lost: whether the card holds the new PIN, learnt at the cost
// of one try at most. Success when it does; VXR_ANSWER_LOST when the old PIN stands.
VxResult nrvPinChangeAfterLostAnswer(NrvContext& ctx, NrvRole role, ByteView newPin);

VxResult nrv_VerifyMSSession(NrvContext& ctx, NrvRole role, ByteView value, bool noSM);

VxResult nrv_isInLogin(NrvContext& ctx, NrvRole role, bool& inLogin);

// The instruction with which this applet verifies PINs.
Ins nrv_verifyInstruction(NrvContext& ctx);

// VERIFY without a PIN, which asks for the role's state or with P1 FF ends its login.
Apdu nrv_emptyVerifyCommand(NrvContext& ctx, NrvRole role, uint8_t p1);
