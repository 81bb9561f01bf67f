// Key objects: creating, generating, loading, describing and deleting them.
#pragma once

#include "card/access.h"

namespace sim {

// Refuses with 6A88 when there is none.
Key& keyOf(Card& card, uint8_t id);
Key& keyFor(Card& card, const Apdu& apdu, uint8_t id, Operation operation);

// Replaces the value of a key by a new one.
void generateValue(Key& key);
bool hasSoundValue(const Key& key);
// Loads p, q, q^-1, dp, dq, d, n and e, or X, Y and d. False, and no change, unless they make a key of that size.
bool importValue(Key& key, ByteView parts);

// Creates a key, loads one of its parts or replaces its access rules.
void putKey(Card& card, const Apdu& apdu);
Bytes describeKey(Card& card, const Apdu& apdu);
Response generateKey(Card& card, const Apdu& apdu);
Response deleteKey(Card& card, const Apdu& apdu);

}  // namespace sim
