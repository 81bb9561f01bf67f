// What the chip tells about itself: its family, its production data and its free memory. And its random bytes.
#pragma once

#include "Norvane/context.h"

// Sets facts.identify. The chip is asked only for the performance counter's sake, as asking deselects the applet.
VxResult nrv_getTalvixIdentification(NrvContext& ctx);

// Whether facts.identify names the chip of the touch-sensor tokens.
bool nrv_isTouchTokenChip(const NrvCardFacts& facts);

using CplcData = ByteArray<42>;
VxResult nrv_getCPLCData(NrvContext& ctx, CplcData& data);

// Sets facts.isEepromMemTrusty.
void nrv_isEepromMemTrusty(NrvContext& ctx);

// The size, in bytes, of the figure that the card is asked for.
enum class EepromFigure : uint8_t { Short = 2, Long = 4 };
VxResult nrv_getAvailableEepromMem(NrvContext& ctx, uint32_t& bytes, EepromFigure figure);

VxResult nrv_getRandom(NrvContext& ctx, MutableBytes bytes);
