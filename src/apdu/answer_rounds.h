// The rounds that a card's status words ask for to complete an answer: a repeat with the Le that 6Cxx names, and GET
// RESPONSE while 61xx or 9Fxx announce more. Nothing here knows the reader or traces: each command goes through an
// ApduCarrier, which exchange.cpp puts on the reader.
#pragma once

#include "apdu/apdu.h"

// Each answer of GET RESPONSE, and of a part of a chained command, is at most this long.
inline constexpr size_t kPartAnswerLimit = 2000;

class ApduCarrier {
public:
    // One command and one answer of at most `answerLimit` bytes, status word included.
    virtual VxResult transmit(Apdu& apdu, size_t answerLimit) = 0;

    // Collects the rest of an answer whose status word announces more.
    virtual VxResult getResponse(Apdu& apdu);

    // Told when a command goes again with the Le that the card named, and when a reader's 6090 is taken for 9000.
    virtual void repeatsWithLe() {}
    virtual void takesGarbledOk(Sw /*sw*/) {}

protected:
    ApduCarrier() = default;
    ~ApduCarrier() = default;
    ApduCarrier(const ApduCarrier&) = default;
    ApduCarrier& operator=(const ApduCarrier&) = default;
};

// The GET RESPONSE rounds, appending to the answer of `apdu`.
VxResult apduCollectResponse(ApduCarrier& carrier, Apdu& apdu);

// One command and the rounds that complete its answer. Its Le is as it was afterwards.
VxResult apduAnswerRounds(ApduCarrier& carrier, Apdu& apdu);

// Whether the status word asks for another round.
bool apduWantsGetResponse(Sw sw);
