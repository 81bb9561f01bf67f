// Makes the token that will stand behind a caller's record.
#pragma once

#include "PKCS11/token/token.h"

// The card in the reader must have the record's ATR; in server mode there is no card. The token is not yet bound to a
// card model. Starts the token layer when nobody has.
VxResult cmFindToken(CARD_DATA& card, bool serverMode, OwnedToken& token);
