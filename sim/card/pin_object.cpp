/*
 * Translates between a stored PIN and its data object. describePin writes the reference, access
 * rules, counters and limits, and on plus cards the policy and option as well. updatePin reads the
 * replaceable parts back into a copy of the PIN and stores that copy only when the whole update
 * has parsed and the administrator's condition is met.
 */
#include "card/pin_object.h"

#include "card/access.h"
#include "card/pin_verify.h"

namespace sim {
namespace {

constexpr Tag kReference = 0x83;
constexpr Tag kCounters = 0xDF21;
constexpr Tag kFormat = 0xDF28;
constexpr Tag kChanged = 0xDF2F;
constexpr Tag kTryLimit = 0xDF3C;
constexpr Tag kPolicy = 0xDF3F;
constexpr Tag kOption = 0xDF41;
constexpr Tag kUnblockCounter = 0xDF42;

// Six bytes of lengths and classes, eight of patterns, five spare bytes and the mustChange flag.
constexpr size_t kPolicySize = 20;
constexpr uint8_t kUnlimited = 0xFF;
constexpr uint8_t kChangeUnblockVerify = 0x70;

uint8_t truth(bool value) {
    return value ? kYes : kNo;
}

bool takeTruth(Cursor& in) {
    const uint8_t value = in.byte();
    require(value == kYes || value == kNo, sw::kWrongData, "neither 55 nor AA");
    return value == kYes;
}

// The order must match decodePolicy byte for byte. The flag mustChange sits at offset 16, after
// the first two spare bytes and before the other three, which are carried along so that reading a
// policy and writing it back loses nothing.
Bytes encodePolicy(const Pin& pin) {
    const PinPolicy& p = pin.policy;
    const Bytes lengthsAndClasses = {p.mostTries,       p.minLength, p.maxLength, p.classes, truth(p.oneOfEachClass),
                                     p.mandatoryClasses};
    const Bytes patterns = {p.maxRepeatedCharacters, p.maxOccurrences,     truth(p.adjacentAllowed),
                            p.historySize,           truth(p.unblockable), p.maxSequence,
                            p.maxAdjacent,           truth(p.singleSignOn)};
    const ByteView spare = pin.spare;
    return join({lengthsAndClasses, patterns, spare.first(2), Bytes{truth(pin.mustChange)}, spare.subspan(2)});
}

void decodePolicy(ByteView bytes, Pin& pin) {
    Cursor in(bytes);
    PinPolicy& p = pin.policy;
    // The fold over the comma operator runs left to right, so bytes land in the fields in the
    // order they are named.
    const auto takeBytes = [&](auto&... fields) { ((fields = in.byte()), ...); };
    takeBytes(p.mostTries, p.minLength, p.maxLength, p.classes);
    p.oneOfEachClass = takeTruth(in);
    takeBytes(p.mandatoryClasses, p.maxRepeatedCharacters, p.maxOccurrences);
    p.adjacentAllowed = takeTruth(in);
    takeBytes(p.historySize);
    p.unblockable = takeTruth(in);
    takeBytes(p.maxSequence, p.maxAdjacent);
    p.singleSignOn = takeTruth(in);
    takeBytes(pin.spare[0], pin.spare[1]);
    pin.mustChange = takeTruth(in);
    takeBytes(pin.spare[2], pin.spare[3], pin.spare[4]);
    require(p.minLength <= p.maxLength, sw::kWrongData, "no PIN could meet this policy");
}

// The first byte announces three conditions, which follow in the order change, unblock, verify.
// Changing and verifying need at most secure messaging. Unblocking also needs a login of the role
// in unblockedBy, and is never possible when that is 0.
AccessRules rulesOf(const Pin& pin) {
    const uint8_t use = pin.needsSecureMessaging ? condition::kSecureMessaging : condition::kAlways;
    const uint8_t unblock = pin.unblockedBy == 0 ? condition::kNever : use | condition::kLogin | pin.unblockedBy;
    const Bytes attribute = {kChangeUnblockVerify, use, unblock, use};
    return {attribute, attribute};
}

}  // namespace

Bytes describePin(const Card& card, ByteView query) {
    TlvReader in(query);
    const uint8_t reference = in.takeByte(kReference);
    in.expectEnd();
    const Pin& pin = card.image.pins.at(roleOf(card, reference));
    Bytes objects = join({tlv(kReference, {reference}), encodeRules(rulesOf(pin)),
                          tlv(kCounters, {pin.triesLeft, kUnlimited, kUnlimited, pin.unblockCounter}),
                          tlv(kFormat, {0}), tlv(kChanged, {!pin.mustChange}), tlv(kTryLimit, {pin.tryLimit})});
    if (card.image.chip.isPlus()) append(objects, join({tlv(kPolicy, encodePolicy(pin)), tlv(kOption, {pin.option})}));
    return objects;
}

void updatePin(Card& card, const Apdu& apdu, ByteView update) {
    require(card.image.chip.isPlus(), sw::kFunctionUnsupported, "a static profile cannot be changed");
    TlvReader in(update);
    const Role role = roleOf(card, in.takeByte(kReference));
    require(!in.empty(), sw::kWrongData, "nothing to change");
    // Work on a copy: decodePolicy may refuse halfway, with some fields already overwritten.
    Pin pin = card.image.pins.at(role);
    // Each part is optional but the order is fixed. An option ahead of the policy leaves the
    // policy unread, and expectEnd refuses the update.
    if (in.nextIs(kUnblockCounter)) pin.unblockCounter = in.takeByte(kUnblockCounter);
    if (in.nextIs(kPolicy)) decodePolicy(in.take(kPolicy, kPolicySize), pin);
    if (in.nextIs(kOption)) pin.option = in.takeByte(kOption);
    in.expectEnd();
    requireCondition(card, apdu, condition::kAdministrator);
    card.image.pins[role] = pin;
}

}  // namespace sim
