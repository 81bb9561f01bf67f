// Logs roles out, on the card and in the context.
#pragma once

#include "Norvane/context.h"

// On the card. Of the set, it passes over the roles that this context has not logged in, but never the administrator.
VxResult nrv_unauthenticateRole(NrvContext& ctx, NrvRole roles);

// Also forgets the roles' cached values, whatever the card answers. NrvRole::All means those that are logged in, and
// gives CKR_USER_NOT_LOGGED_IN when there is none.
VxResult nrv_LogoutRole(NrvContext& ctx, NrvRole roles);

// kNoUserType means everybody. Under the role-3 configuration, role 3 is blocked when the administrator leaves.
VxResult nrv_Logout(NrvContext& ctx, UserType userType);
