// The answers to reset by which the engine knows its cards.
#pragma once

#include "TOOL/base/bytes.h"

// A file-system card.
bool nrv_matchAtr(ByteView atr);

// The older cards among them.
bool nrv_isBrannicAtr(ByteView atr);

// The virtual card of a thin client.
bool nrv_isThinClientAtr(ByteView atr);

// The .NET card.
bool nrvnet_matchAtr(ByteView atr);
