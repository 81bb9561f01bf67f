// What the entry points ask before they work: is this role logged in?
#pragma once

#include "PKCS11/token/token.h"

// Whether the role's PIN policy asks for single sign-on.
bool IsSSO(Token& token, PinId pinId);

// The same, but never for the administrator, nor where the companion service is installed.
bool cmIsSsoActive(Token& token, PinId pinId);
