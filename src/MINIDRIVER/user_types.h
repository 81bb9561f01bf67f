// Windows names a role by its PIN identifier, the token layer by its user type.
#pragma once

#include "Norvane/roles.h"

// For a PIN identifier of 1 to 7, which the caller has checked. Any other is our mistake, and gives the user's.
UserType cmPinIdToUserType(PinId pinId);
