// The card's side of secure messaging: AES in CBC mode and a 16-byte MAC, both tied to a send sequence counter.
#pragma once

#include "card/card.h"

namespace sim {

// A command that is not exactly right ends the session and is refused with 6982.
Apdu unwrap(SecureChannel& channel, const Apdu& wrapped);

Response wrap(SecureChannel& channel, uint8_t ins, const Response& plain);

}  // namespace sim
