// GET DATA and PUT DATA: the applet's own facts, and the way to the objects of PINs and keys.
#pragma once

#include "card/card.h"

namespace sim {

bool isManagerObject(uint16_t tag);
Response getManagerData(Card& card, const Apdu& apdu);

// The tag is in P1 and P2.
Response getData(Card& card, const Apdu& apdu);

// A template in the data names the object.
Response getObject(Card& card, const Apdu& apdu);
Response putObject(Card& card, const Apdu& apdu);

}  // namespace sim
