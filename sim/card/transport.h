// The card's contacts: lengths by protocol, command chaining, GET RESPONSE and secure messaging, in front of the
// applet.
#pragma once

#include "card/card.h"
#include "sim/simulator.h"

namespace sim {

// How a test watches and disturbs one exchange.
struct Probe {
    std::vector<Command>& commands;
    std::optional<uint16_t> forcedStatus = {};
    bool bare = false;  // the forced status comes in plain, even inside a secure session
    std::function<void(Bytes&)> alterAnswer = {};
};

// One exchange with the host.
Bytes transmit(Card& card, ByteView command, const Probe& probe);

// One command that the reader itself has built, with its whole answer.
Response transmitFromReader(Card& card, ByteView command, const Probe& probe);

}  // namespace sim
