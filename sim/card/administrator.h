// The administrator: challenge and response under a three-key 3DES key, its counters, and its replacement.
#pragma once

#include "card/card.h"

namespace sim {

Response getChallenge(Card& card, const Apdu& apdu);
Response externalAuthenticate(Card& card, const Apdu& apdu);

Bytes administratorCounters(const Card& card);
void changeAdministratorKey(Card& card, const Apdu& apdu, ByteView update);

}  // namespace sim
