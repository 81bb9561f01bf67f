// The answers to reset by which a file-system card is known.
#pragma once

#include "TOOL/base/bytes.h"

bool nrv_matchAtr(ByteView atr);

// The older cards among them.
bool nrv_isBrannicAtr(ByteView atr);

// The virtual card of a thin client.
bool nrv_isThinClientAtr(ByteView atr);
