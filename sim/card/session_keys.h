// Session keys in the card's memory, and key pairs that arrive enciphered under one.
#pragma once

#include "card/card.h"

namespace sim {

// What follows serves both kinds of card; it refuses with a status word.

// Gives the new key's handle, which is never 0.
uint8_t addSessionKey(Card& card, Cipher cipher, const Bytes& key);
SessionKey& sessionKeyOf(Card& card, uint8_t handle);
void setIv(SessionKey& key, ByteView iv);
Bytes decipherRecord(const SessionKey& key, ByteView cryptogram);

// The plain form of an enciphered key pair.
struct KeyPairRecord {
    uint8_t container;
    Role role;
    KeySpec spec;
    uint32_t bits;
    Bytes parts;
};

KeyPairRecord parseKeyPairRecord(ByteView record);

// The file-system card's command for all of this.
Response manageSessionKey(Card& card, const Apdu& apdu);

}  // namespace sim
