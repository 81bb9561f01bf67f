// Reads and writes the roles' PIN information, and answers from it. A failure leaves the outputs as they were.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin_records.h"

// On either kind of card. "PinCacheTimeout" overrides the user's cache policy. CKR_ARGUMENTS_BAD for what is no role.
VxResult nrv_getPinInfo(NrvContext& ctx, NrvRole role, NrvPinInfo& info);
VxResult nrv_getAllPinInfo(NrvContext& ctx, AllPinInfo& all);

// As the card holds it, with no setting applied: the records to change and write back.
VxResult nrv_getStoredPinInfo(NrvContext& ctx, AllPinInfo& all);

// Permissions never change. The .NET card takes type, purpose and the lowest byte of the flags, and nothing for the
// administrator.
VxResult nrv_setPinInfo(NrvContext& ctx, const AllPinInfo& all);

// The set of roles that may unblock this one.
VxResult nrv_getPinUnblockRole(NrvContext& ctx, NrvRole role, NrvRole& unblockingRole);

// All of these are true of NrvRole::None.
VxResult nrv_isRolePinType(NrvContext& ctx, NrvRole role, PinType type, bool& answer);
VxResult nrv_isRoleWithoutPin(NrvContext& ctx, NrvRole role, bool& answer);
VxResult nrv_isRoleChallengeResponse(NrvContext& ctx, NrvRole role, bool& answer);
VxResult nrv_isRoleUvm(NrvContext& ctx, NrvRole role, Uvm uvm, bool& answer);
VxResult nrv_isBioUvm(NrvContext& ctx, NrvRole role, bool& answer);
VxResult nrv_isPinAnyUvm(NrvContext& ctx, NrvRole role, bool& answer);  // a PIN may be typed
