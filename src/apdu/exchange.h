// Carries an Apdu to the reader and completes its answer. Nothing here knows the applet or secure messaging: the
// engine's commands go through nrvApduSend.
#pragma once

#include "apdu/apdu.h"
#include "apdu/card_link.h"

// One command and one answer of at most `answerLimit` bytes, status word included.
VxResult apduTransmit(CardLink& link, Apdu& apdu, size_t answerLimit = kMaxAnswerData);

// Collects the rest of an answer whose status word announces more.
VxResult apduSendGetResponse(CardLink& link, Apdu& apdu);

// The whole exchange: chains long data, repeats a command whose Le was wrong and collects a long answer. Success says
// that the card answered; what it answered is in apdu.sw. After a failure the record holds no answer.
VxResult apduExchange(CardLink& link, Apdu& apdu);

// An exchange with the reader itself, with the status word mapped by swysStatusToError.
VxResult ppduTransmit(CardLink& link, Apdu& apdu, bool isPlusCard);
