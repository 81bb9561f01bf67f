/*
 * Replaces a PIN, either against the old PIN or through the role that may unblock it. Both
 * commands parse their data first, then check protection and proof, and end in storeNewPin, which
 * judges the new PIN before replacing the old one. Malformed data is therefore refused before it
 * can cost a try.
 */
#include "card/pin_change.h"

#include "base/tlv.h"
#include "card/access.h"
#include "card/pin_store.h"
#include "card/pin_verify.h"

namespace sim {
namespace {

// Bits of P1. Only plus cards know the first three.
constexpr uint8_t kChangeHasTryLimit = 0x02;
constexpr uint8_t kUnblockHasTryLimit = 0x80;
constexpr uint8_t kFromPad = 0x40;
constexpr uint8_t kOnlyNewPin = 0x10;

struct Request {
    std::optional<int> tryLimit;
    Bytes proof;  // the old PIN or the PUK
    Bytes newPin;
};

// CHANGE passes 0 as onlyNewBit, so it needs a proof whatever P1 is. On plus cards the data is an
// optional try limit, a length byte with the proof, then the new PIN: with P1 02, 03 04 31323334
// 35363738 means limit 3, old PIN 1234 and new PIN 5678. Other cards take fixed fields filled up
// with zeros.
Request parse(const Chip& chip, const Apdu& apdu, uint8_t tryLimitBit, uint8_t onlyNewBit) {
    const uint8_t known = onlyNewBit | (chip.isPlus() ? tryLimitBit | kFromPad : 0);
    require((apdu.p1 & ~known) == 0, sw::kWrongParameters, "unknown P1");
    const bool hasProof = (apdu.p1 & onlyNewBit) == 0;
    Request request;
    Cursor in(apdu.data);
    if (!chip.isPlus()) {
        requireDataSize(apdu, hasProof ? 2 * kPinFieldSize : kPinFieldSize);
        if (hasProof) request.proof = withoutTrailing(in.take(kPinFieldSize), 0);
        request.newPin = withoutTrailing(in.takeRest(), 0);
        return request;
    }
    const auto field = [&](ByteView bytes) {
        if ((apdu.p1 & kFromPad) == 0) return copyOf(bytes);
        require(bytes.size() == kPinFieldSize, sw::kWrongLength, "a pin pad's field has 16 bytes");
        return withoutTrailing(bytes, kPadFiller);
    };
    if ((apdu.p1 & tryLimitBit) != 0) request.tryLimit = in.byte();
    if (hasProof) request.proof = field(in.take(in.byte()));
    request.newPin = field(in.takeRest());
    return request;
}

void storeNewPin(Card& card, Role role, const Request& request) {
    const PolicyError error = judgeNewPin(card, role, request.newPin, request.tryLimit);
    // Recorded before the refusal so that the reason outlives the failed command; a success
    // overwrites it with None.
    card.applet().lastPolicyError = static_cast<uint8_t>(error);
    require(error == PolicyError::None, sw::kWrongData, "the new PIN or try limit breaks the policy");
    replacePin(card, role, request.newPin, request.tryLimit);
}

}  // namespace

Response changePin(Card& card, const Apdu& apdu) {
    const Request request = parse(card.image.chip, apdu, kChangeHasTryLimit, 0);
    const Role role = pinRoleOf(card, apdu.p2);
    requirePinProtection(card, apdu, role);
    // presentPin would refuse a blocked PIN too, but with kBlocked instead of this status.
    require(card.image.pins.at(role).triesLeft > 0, sw::kReferenceUnusable, "the PIN is blocked");
    presentPin(card, role, request.proof);
    // The old PIN counts as a login only once the change has gone through.
    card.applet().verified.erase(role);
    // If the policy refuses the new PIN, the role stays logged out, though the right old PIN has
    // already restored its tries.
    storeNewPin(card, role, request);
    card.applet().verified.insert(role);
    return {};
}

Response unblockPin(Card& card, const Apdu& apdu) {
    const Request request = parse(card.image.chip, apdu, kUnblockHasTryLimit, kOnlyNewPin);
    const Role role = pinRoleOf(card, apdu.p2);
    const Pin& pin = card.image.pins.at(role);
    requirePinProtection(card, apdu, role);
    require(pin.unblockedBy != 0 && pin.policy.unblockable, sw::kSecurityNotSatisfied, "this PIN cannot be unblocked");
    if ((apdu.p1 & kOnlyNewPin) == 0) {
        require(pin.unblockedBy != kAdministrator, sw::kDataNotFound, "this PIN has no PUK");
        presentPin(card, pin.unblockedBy, request.proof);
    }
    // Presenting the PUK has just logged its role in. With only a new PIN in the data, that role
    // must have logged in beforehand.
    requireCondition(card, apdu, condition::kLogin | pin.unblockedBy);
    storeNewPin(card, role, request);
    // Unblocking restores the tries but does not count as a login with the new PIN.
    card.applet().verified.erase(role);
    return {};
}

}  // namespace sim
