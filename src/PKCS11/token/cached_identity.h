// The companion service remembers the serial number and the marker of the card in each reader, which spares every
// process the commands that read them. All of these give VXR_NO_SERVICE for a token that drives no real reader.
#pragma once

#include "PKCS11/token/token.h"

// Into and from token.serial, for the token's reader state.
VxResult getCachedSN(Token& token);
VxResult setCachedSN(Token& token);

// Into and from token.marker. When the service does not answer, the marker stands for as long as it is asked for at
// least every two and a half seconds.
VxResult getCachedMarker(Token& token);
VxResult setCachedMarker(Token& token);
