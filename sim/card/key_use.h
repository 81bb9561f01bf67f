// Signing, deciphering and key agreement: MANAGE SECURITY ENVIRONMENT and PERFORM SECURITY OPERATION.
#pragma once

#include "card/card.h"

namespace sim {

Response chooseKey(Card& card, const Apdu& apdu);
Response useKey(Card& card, const Apdu& apdu);

// Deciphers with an RSA key under an algorithm reference, if the command has the right to.
Bytes decipherWith(Card& card, const Apdu& apdu, uint8_t keyId, uint8_t algorithm, ByteView block);

}  // namespace sim
