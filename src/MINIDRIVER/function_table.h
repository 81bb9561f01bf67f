// The caller's record grows with each version of the interface, by a block of card operations.
#pragma once

#include "windows/minidriver.h"

// How much of the record a caller of this version has.
size_t cmRecordSize(DWORD version);

// Fills the blocks up to the record's version, and leaves what lies behind them alone.
void cmFillFunctionTable(CARD_DATA& card, bool hasEllipticCurves);
