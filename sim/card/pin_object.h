// The data object in which the card describes a PIN, and the parts of it that the administrator may replace.
#pragma once

#include "card/card.h"

namespace sim {

Bytes describePin(const Card& card, ByteView query);
void updatePin(Card& card, const Apdu& apdu, ByteView update);

}  // namespace sim
