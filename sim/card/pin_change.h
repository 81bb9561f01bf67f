// CHANGE REFERENCE DATA and RESET RETRY COUNTER.
#pragma once

#include "card/card.h"

namespace sim {

Response changePin(Card& card, const Apdu& apdu);
Response unblockPin(Card& card, const Apdu& apdu);

}  // namespace sim
