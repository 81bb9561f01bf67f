// Reads and writes the roles' PIN policies.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin_records.h"

// On either kind of card. isSSO is set only where the card can honour it.
VxResult nrv_getPinPolicy(NrvContext& ctx, NrvRole role, PinPolicy& policy);
VxResult nrv_setPinPolicy(NrvContext& ctx, NrvRole role, const PinPolicy& policy);

// On the file-system card. VXR_BUFFER_TOO_SMALL when its policy file has the wrong size.
VxResult nrv_getPinPolicyAll(NrvContext& ctx, AllPinPolicies& all);
VxResult nrv_setPinPolicyAll(NrvContext& ctx, const AllPinPolicies& all);

VxResult nrv_getPPErrors(NrvContext& ctx, PpError& error);
