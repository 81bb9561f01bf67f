/*
 * Keeps the rules for a PIN's tries, its session values, its policy and its history. settleAttempt
 * checks for a block and then lets countAttempt change the counter and the login together. A new
 * PIN goes through judgeNewPin, which changes nothing, and then replacePin, which does not check
 * the policy itself; callers must keep that order.
 */
#include "card/pin_store.h"

namespace sim {
namespace {

constexpr size_t kSessionValuesKept = 16;

constexpr uint8_t kDigits = 0x01;
constexpr uint8_t kUpperCase = 0x02;
constexpr uint8_t kLowerCase = 0x04;
constexpr uint8_t kSpecial = 0x08;
constexpr uint8_t kNonAscii = 0x10;
constexpr uint8_t kAnyLetter = 0x20;

// The bits of which a policy must have one to allow the character; none for a control character.
uint8_t classesOf(uint8_t c) {
    if (c >= '0' && c <= '9') return kDigits;
    if (c >= 'A' && c <= 'Z') return kUpperCase | kAnyLetter;
    if (c >= 'a' && c <= 'z') return kLowerCase | kAnyLetter;
    if (c > INT8_MAX) return kNonAscii;
    return c >= ' ' ? kSpecial : 0;
}

// Both 0 and 255 mean that there is no limit.
bool exceeds(size_t count, uint8_t limit) {
    return limit != 0 && limit != UINT8_MAX && count > limit;
}

// The longest stretch in which each character is the one before plus `step`.
size_t longestRun(ByteView value, int step) {
    size_t longest = 1;
    for (size_t i = 1, run = 1; i < value.size(); ++i) {
        run = value[i] == value[i - 1] + step ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

PolicyError judgeClasses(const PinPolicy& policy, ByteView value) {
    // When any letter will do, the separate case bits are dropped, so that oneOfEachClass asks for
    // one letter and not for one of each case. Classes 0x23 become 0x21, and a lower-case letter,
    // 0x24, still passes through bit 0x20.
    const int allowed = policy.classes & kAnyLetter ? policy.classes & ~(kUpperCase | kLowerCase) : policy.classes;
    int present = 0;
    for (uint8_t c : value) {
        if (classesOf(c) != 0 && (classesOf(c) & allowed) == 0) return PolicyError::ClassNotAllowed;
        present |= classesOf(c);
    }
    // A mandatory class that is not allowed is ignored, as no PIN could satisfy both rules.
    const int mandatory = policy.oneOfEachClass ? allowed : policy.mandatoryClasses & allowed;
    return (mandatory & ~present) != 0 ? PolicyError::MandatoryClassMissing : PolicyError::None;
}

PolicyError judgePatterns(const PinPolicy& policy, ByteView value) {
    std::array<size_t, UINT8_MAX + 1> occurrences{};
    for (uint8_t c : value) ++occurrences[c];
    // Counts distinct characters that occur more than once, not their occurrences: 112233 has
    // three repeated characters, and each occurs twice.
    const size_t repeated = std::ranges::count_if(occurrences, [](size_t count) { return count > 1; });
    if (exceeds(repeated, policy.maxRepeatedCharacters)) return PolicyError::TooManyRepeatedCharacters;
    if (exceeds(std::ranges::max(occurrences), policy.maxOccurrences)) return PolicyError::CharacterTooFrequent;
    if (!policy.adjacentAllowed && longestRun(value, 0) > 1) return PolicyError::Adjacent;
    if (exceeds(std::max(longestRun(value, 1), longestRun(value, -1)), policy.maxSequence)) {
        return PolicyError::SequenceTooLong;
    }
    return exceeds(longestRun(value, 0), policy.maxAdjacent) ? PolicyError::RunTooLong : PolicyError::None;
}

// The policy file has the last word on this: an administrator switches the history off there for an unblock.
size_t historyDepth(const Card& card, Role role) {
    const auto file = card.image.files.find(ef::kPinPolicy);
    // Records follow each other by role, starting with role 1 at offset 0. If the file is missing
    // or too short for the role, the PIN's own policy decides.
    const size_t at = (role - 1) * pin_policy::kSize + pin_policy::kHistorySize;
    if (file != card.image.files.end() && at < file->second.content.size()) return file->second.content[at];
    return card.image.pins.at(role).policy.historySize;
}

// The present value counts as the first of the history.
bool isInHistory(const Pin& pin, size_t depth, ByteView value) {
    if (depth == 0) return false;
    // A depth of 3 covers the present value and the two newest earlier ones; the history may hold
    // fewer.
    const auto earlier = std::span(pin.history).first(std::min(depth - 1, pin.history.size()));
    return equal(pin.value, value) || std::ranges::count(earlier, copyOf(value)) != 0;
}

}  // namespace

bool countAttempt(Card& card, Role role, bool isRight) {
    Pin& pin = card.image.pins.at(role);
    // A wrong value also ends an existing login. The decrement relies on triesLeft being above 0,
    // which settleAttempt checks first.
    pin.triesLeft = isRight ? pin.tryLimit : pin.triesLeft - 1;
    card.applet().spent.erase(role);
    card.applet().verified.erase(role);
    if (isRight) card.applet().verified.insert(role);
    return isRight;
}

void settleAttempt(Card& card, Role role, bool isRight) {
    const Pin& pin = card.image.pins.at(role);
    require(pin.triesLeft > 0, sw::kBlocked, "the PIN is blocked");
    // The reference sees the count after the decrement: a wrong PIN with 3 tries left reports 2.
    // The last wrong try reports 0, and only the next attempt gets kBlocked.
    if (!countAttempt(card, role, isRight)) refuse(sw::kTriesLeft | pin.triesLeft, "wrong PIN");
}

bool isSessionValue(const Card& card, Role role, ByteView value) {
    return card.sessionValues.contains(role) && std::ranges::count(card.sessionValues.at(role), copyOf(value)) != 0;
}

void addSessionValue(Card& card, Role role, Bytes value) {
    std::vector<Bytes>& values = card.sessionValues[role];
    // The oldest value makes room, so a seventeenth ends the first one's use.
    if (values.size() == kSessionValuesKept) values.erase(values.begin());
    values.push_back(std::move(value));
}

PolicyError judgeNewPin(const Card& card, Role role, ByteView value, std::optional<int> tryLimit) {
    const Pin& pin = card.image.pins.at(role);
    const PinPolicy& policy = pin.policy;
    if (tryLimit && (!isTryLimit(*tryLimit) || *tryLimit > policy.mostTries)) return PolicyError::TryLimit;
    // An empty PIN is too short even under a minimum length of 0.
    if (value.empty() || value.size() < policy.minLength) return PolicyError::TooShort;
    if (exceeds(value.size(), policy.maxLength)) return PolicyError::TooLong;
    // Both judgements are made before the loop starts, but a class error is reported ahead of a
    // pattern error.
    for (PolicyError error : {judgeClasses(policy, value), judgePatterns(policy, value)}) {
        if (error != PolicyError::None) return error;
    }
    return isInHistory(pin, historyDepth(card, role), value) ? PolicyError::InHistory : PolicyError::None;
}

void replacePin(Card& card, Role role, ByteView value, std::optional<int> tryLimit) {
    Pin& pin = card.image.pins.at(role);
    // The outgoing value goes to the front before it is overwritten, which keeps the history
    // newest first, as isInHistory expects.
    pin.history.insert(pin.history.begin(), pin.value);
    // The larger of the two depths is kept, so switching the history off in the policy file for
    // one unblock does not discard what the PIN's own policy still needs.
    pin.history.resize(
        std::min(pin.history.size(), std::max<size_t>(pin.policy.historySize, historyDepth(card, role))));
    pin.value = copyOf(value);
    pin.tryLimit = tryLimit.value_or(pin.tryLimit);
    pin.triesLeft = pin.tryLimit;
    pin.mustChange = false;
    // Session values issued under the old PIN must not log in after the change.
    card.sessionValues.erase(role);
}

Bytes administratorResponse(const Card& card, ByteView challenge) {
    return encrypt(Cipher::TripleDes, card.image.pins.at(kAdministrator).value, challenge);
}

}  // namespace sim
