// The file-system card: selects between its card manager and its applet, and hands each command to its handler.
#pragma once

#include "card/card.h"

namespace sim {

Response runFileSystemCard(Card& card, const Apdu& apdu);

}  // namespace sim
