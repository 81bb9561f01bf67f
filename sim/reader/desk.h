// What a reader does by itself, apart from passing commands on: control codes, the pin pad and the display.
#pragma once

#include "card/transport.h"

namespace sim {

// Thrown to end a PC/SC call with a result other than success.
struct PcscError {
    template <class Code>
    PcscError(Code result) : code(static_cast<uint32_t>(result)) {}

    uint32_t code;
};

// The reader, its card and the person in front of it, for the length of one exchange.
struct Desk {
    const ReaderOptions& options;
    Card& card;
    const Probe& probe;
    std::function<Person()> ask;
    Bytes& signatureRecord;  // what the signing reader last had signed
};

// features.cpp
Bytes runControl(Desk& desk, uint32_t code, ByteView input);
// Nothing for a command that is meant for the card.
std::optional<Response> runPseudoApdu(Desk& desk, ByteView command);

// pin_pad.cpp: both give the status word of the card, or of the pad.
uint16_t verifyOnPad(Desk& desk, ByteView structure);
uint16_t modifyOnPad(Desk& desk, ByteView structure);

// signing_reader.cpp
Response runSigningCommand(Desk& desk, const Apdu& apdu);

// token_hardware.cpp: nothing for a code that is not a token's.
std::optional<Bytes> runTokenControl(const TokenHardware& token, uint32_t code, ByteView input);

}  // namespace sim
