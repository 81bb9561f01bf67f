// Who is logged in, and who would have to be for a key to be made.
#pragma once

#include "Norvane/context.h"
#include "data/template.h"

enum class RoleState : uint8_t { LoggedOut = 0, LoggedIn = 1, PinCached = 2 };

// Under single logon this may log the user in, with the PIN that the companion service keeps.
VxResult nrv_getLoginStateRole(NrvContext& ctx, UserType userType, RoleState& state);

// Leaves what it cannot find out.
void nrv_checkLoginState(NrvContext& ctx, bool& user, bool& admin);

enum class KeyOperation : uint32_t { Unwrap = 32, Generate = 128, Import = 256 };

// The user comes first.
using LoginUserTypes = BoundedVector<UserType, 2>;

VxResult nrv_getOperationLoginRole(NrvContext& ctx, KeyOperation operation, const PkcsTemplate& privateKey,
                                   const PkcsTemplate& publicKey, LoginUserTypes& userTypes);
