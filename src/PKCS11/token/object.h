// The card's keys and certificates, and the vendor's feature objects, as the token layer shows them.
#pragma once

#include "PKCS11/token/token.h"

void obFreeAll(Token& token);
