// The .NET card: one service object whose methods are invoked through one command, and the VERIFY of pin pads.
#pragma once

#include "card/card.h"

namespace sim {

Response runNetCard(Card& card, const Apdu& apdu);

}  // namespace sim
