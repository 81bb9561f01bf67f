// Learns the facts of a file-system card.
#pragma once

#include "Norvane/context.h"

// Selects the applet, fills the card facts, and opens secure messaging on a card that needs it all the time.
VxResult nrvLoadTokenConfig(NrvContext& ctx);

// Marks the thin-client card as such, going by the slot's ATR.
void nrv_detectThinClient(NrvContext& ctx);

// Sets facts.maxObjects.
VxResult GetMaxobjlimit(NrvContext& ctx);
