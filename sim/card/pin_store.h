// What both kinds of card do with a PIN: count its tries, judge a new one, and replace it.
#pragma once

#include "card/card.h"

namespace sim {

// No more tries than a status word can count.
constexpr bool isTryLimit(int tries) {
    return tries >= 1 && tries <= 15;
}

// Logs the role in and restores its tries, or logs it out and takes one away. The PIN must not be blocked.
bool countAttempt(Card& card, Role role, bool isRight);

// The same, but refuses a blocked PIN with 6983 and a wrong one with its tries left.
void settleAttempt(Card& card, Role role, bool isRight);

bool isSessionValue(const Card& card, Role role, ByteView value);
void addSessionValue(Card& card, Role role, Bytes value);

enum class PolicyError : uint8_t {
    None,
    TooShort,
    TooLong,
    ClassNotAllowed,
    MandatoryClassMissing,
    TooManyRepeatedCharacters,
    CharacterTooFrequent,
    Adjacent,
    InHistory,
    SequenceTooLong,
    RunTooLong,
    TryLimit,
};

// The first rule that a role's new PIN, or its new try limit, breaks.
PolicyError judgeNewPin(const Card& card, Role role, ByteView value, std::optional<int> tryLimit);

void replacePin(Card& card, Role role, ByteView value, std::optional<int> tryLimit);

// The response to a challenge under the administrator's key.
Bytes administratorResponse(const Card& card, ByteView challenge);

}  // namespace sim
