// A new PIN judged as the token layer asks for it: by the role's policy on the card, with the state of the PIN that the
// role has now.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin/policy_evaluation.h"

// What the token layer's PIN-policy object says of a PIN's age, in days; 0 sets no limit.
struct PinAgeRules {
    uint32_t maxAge = 0;
    uint32_t warnPeriod = 0;
};

// The rules that `pin` breaks as the new PIN of the role of `userType` (the user's for kNoUserType), together with what
// the role's present PIN has come to: that it must be changed, has expired, or soon will.
VxResult nrv_evaluatePinRole(NrvContext& ctx, UserType userType, const PinAgeRules& age, ByteView pin,
                             PinPolicyStatus& flags, uint32_t* score = nullptr);
