// How a secure session is opened: a key agreement, the host's certificate and signature, then the card's signature.
#pragma once

#include "card/card.h"

namespace sim {

// Whether a command belongs to the handshake, going by its header and by how far the handshake has come.
bool isHandshakeCommand(const Card& card, const Apdu& apdu);
Response continueHandshake(Card& card, const Apdu& apdu);

}  // namespace sim
