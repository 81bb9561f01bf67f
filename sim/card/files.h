// Transparent files, all directly under the master file.
#pragma once

#include "card/card.h"

namespace sim {

Response selectFile(Card& card, const Apdu& apdu);
Response readBinary(Card& card, const Apdu& apdu);
Response updateBinary(Card& card, const Apdu& apdu);
Response createFile(Card& card, const Apdu& apdu);
Response deleteFile(Card& card, const Apdu& apdu);

}  // namespace sim
