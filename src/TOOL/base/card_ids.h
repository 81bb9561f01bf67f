// The two values by which the caches and the companion service tell cards, and states of one card, apart.
#pragma once

#include "TOOL/base/bytes.h"

// Text, padded with blanks.
using CardSerial = ByteArray<16>;

// Changes whenever the card's content does.
using CardMarker = ByteArray<16>;
