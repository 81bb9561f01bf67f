// What the entry points ask before they work: is this role logged in?
#pragma once

#include "Norvane/roles.h"
#include "PKCS11/token/token.h"

// Under single logon, the user is logged in with the companion service's PIN if need be.
bool cmUserAuthenticated(Token& token);
bool cmAdminAuthenticated(Token& token);

// A role that is not logged in is logged in now, by single logon, pin pad or prompt.
bool cmRoleAuthenticated(Token& token, PinId pinId);

// Only asks.
bool cmPinIdAuthenticated(Token& token, PinId pinId);

// Whether the role's PIN policy asks for single sign-on.
bool IsSSO(Token& token, PinId pinId);

// The same, but never for the administrator, nor where the companion service is installed.
bool cmIsSsoActive(Token& token, PinId pinId);

// Windows names a role by its PIN identifier, the token layer by its user type.
// For a PIN identifier of 1 to 7, which the caller has checked. Any other is our mistake, and gives the user's.
UserType cmPinIdToUserType(PinId pinId);
