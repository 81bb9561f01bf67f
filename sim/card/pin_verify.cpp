/*
 * Handles VERIFY in its several forms, chosen by P1: a typed or pad PIN, a session value, a
 * log-out or a query of the login state. A session value is obtained in three commands:
 * beginSession stores a nonce, logInWithPin marks the request once the PIN is right, and
 * finishSession trades the request for a random value. PINs and session values both end in
 * settleAttempt, so they share one try counter.
 */
#include "card/pin_verify.h"

#include "card/access.h"
#include "card/pin_store.h"

namespace sim {
namespace {

constexpr uint8_t kLocalReference = 0x80;
constexpr size_t kLongestPin = 64;
constexpr size_t kSessionValueSize = 8;

// P1.
enum class Form : uint8_t {
    Pin = 0x00,
    PadPinForSession = 0xF9,
    PadPin = 0xFA,
    BeginSession = 0xFB,
    PinForSession = 0xFC,
    FinishSession = 0xFD,
    SessionValue = 0xFE,
    LogOut = 0xFF,
};

// Pin pads always use INS 20 and the session steps INS 21; for the rest, the applet's option says which it is.
bool instructionSuits(const Chip& chip, Form form, const Apdu& apdu) {
    const bool even = apdu.ins == ins::kVerify;
    // True if the instruction is INS 20 and the option is set, or if neither is the case.
    const bool optionSuits = even == ((chip.options & option::kVerifyWithIns20) != 0);
    switch (form) {
        case Form::PadPin:
        case Form::PadPinForSession: return even && chip.isPlus();
        case Form::BeginSession:
        case Form::FinishSession:
        case Form::SessionValue: return !even;
        case Form::Pin:
        // Cards that are not plus take a PIN under INS 20 whatever the option says, provided there
        // is data; the empty query still follows the option.
        case Form::PinForSession: return optionSuits || (even && !chip.isPlus() && !apdu.data.empty());
        case Form::LogOut: return optionSuits;
    }
    // Reached when P1 is none of the listed values, which verify then refuses.
    return false;
}

Bytes pinIn(const Chip& chip, Form form, const Apdu& apdu) {
    const bool fromPad = form == Form::PadPin || form == Form::PadPinForSession;
    // Plus cards take a typed PIN as it comes, 1 to 64 bytes. Other forms fill a fixed field, so
    // the filler is cut off: zeros for a typed PIN, kPadFiller for one from a pad.
    if (chip.isPlus() && !fromPad) {
        require(!apdu.data.empty() && apdu.data.size() <= kLongestPin, sw::kWrongLength, "no PIN has this length");
        return apdu.data;
    }
    requireDataSize(apdu, kPinFieldSize);
    return withoutTrailing(apdu.data, fromPad ? kPadFiller : 0);
}

void requireNotBlocked(const Card& card, Role role, uint16_t status = sw::kBlocked) {
    require(card.image.pins.at(role).triesLeft > 0, status, "the PIN is blocked");
}

void logInWithPin(Card& card, const Apdu& apdu, Form form) {
    const Role role = pinRoleOf(card, apdu.p2);
    const Bytes value = pinIn(card.image.chip, form, apdu);
    std::optional<SessionRequest>& request = card.applet().sessionRequest;
    const bool requested = request && request->role == role;
    if (form == Form::Pin || form == Form::PadPin) {
        requirePinProtection(card, apdu, role);
    } else {
        // Checked before the PIN is compared, so a command without a matching request costs no
        // try.
        require(requested, sw::kConditionsNotSatisfied, "no session value was asked for");
    }
    presentPin(card, role, value);
    // The PIN was right and its tries are restored, but the login is withdrawn and the session
    // request stays unmarked until the PIN has been changed.
    if (card.image.pins.at(role).mustChange) {
        card.applet().verified.erase(role);
        refuse(sw::kSecurityNotSatisfied, "the PIN must be changed first");
    }
    if (requested) request->pinPresented = true;
}

void beginSession(Card& card, const Apdu& apdu) {
    const Role role = pinRoleOf(card, apdu.p2);
    requireDataSize(apdu, kSessionValueSize);
    requireNotBlocked(card, role, sw::kReferenceUnusable);
    // A new request replaces any earlier one, even one for another role.
    card.applet().sessionRequest = {role, apdu.data};
}

Bytes finishSession(Card& card, const Apdu& apdu) {
    const Role role = pinRoleOf(card, apdu.p2);
    std::optional<SessionRequest>& request = card.applet().sessionRequest;
    require(request && request->role == role && request->pinPresented && request->nonce == apdu.data,
            sw::kConditionsNotSatisfied, "no PIN was presented for this nonce");
    // One presented PIN yields one session value; another needs a new request.
    request.reset();
    const Bytes value = randomBytes(kSessionValueSize);
    addSessionValue(card, role, value);
    return value;
}

void logInWithSessionValue(Card& card, const Apdu& apdu) {
    const Role role = pinRoleOf(card, apdu.p2);
    requireDataSize(apdu, kSessionValueSize);
    // A wrong session value costs the PIN a try, a right one restores them all, and a blocked PIN
    // shuts out both.
    settleAttempt(card, role, isSessionValue(card, role, apdu.data));
}

}  // namespace

Role roleOf(const Card& card, uint8_t reference) {
    for (const auto& [role, pin] : card.image.pins) {
        const bool isGlobal = role == kUser && card.image.chip.globalUserPin;
        // Role 2 normally answers to 0x82. When the user PIN is global, the global reference takes
        // the place of the local one for that role.
        if (reference == (isGlobal ? kGlobalPinReference : kLocalReference | role)) return role;
    }
    refuse(sw::kDataNotFound, "no such PIN");
}

Role pinRoleOf(const Card& card, uint8_t reference) {
    const Role role = roleOf(card, reference);
    require(role != kAdministrator, sw::kDataNotFound, "the administrator has a key, not a PIN");
    return role;
}

void presentPin(Card& card, Role role, ByteView value) {
    // The comparison comes first, but settleAttempt refuses a blocked PIN before using its result,
    // so even the right PIN fails then.
    settleAttempt(card, role, equal(value, card.image.pins.at(role).value));
}

void requirePinProtection(const Card& card, const Apdu& apdu, Role role) {
    if (card.image.pins.at(role).needsSecureMessaging) requireSecureMessaging(card, apdu);
}

// Asking costs no try: the count is only read. A role that is logged in gets the plain success
// response.
Response reportLogin(const Card& card, Role role) {
    if (isVerified(card, role)) return {};
    requireNotBlocked(card, role);
    return {{}, static_cast<uint16_t>(sw::kTriesLeft | card.image.pins.at(role).triesLeft)};
}

Response verify(Card& card, const Apdu& apdu) {
    const Form form{apdu.p1};
    require(instructionSuits(card.image.chip, form, apdu), sw::kWrongParameters, "no such form of VERIFY");
    if (card.image.chip.fullSecureMessaging && form != Form::LogOut && form != Form::SessionValue) {
        requireSecureMessaging(card, apdu);
    }
    // An empty PIN form is a query and must be caught before logInWithPin, which would treat it as
    // a PIN of the wrong length.
    if (form == Form::Pin && apdu.data.empty()) return reportLogin(card, roleOf(card, apdu.p2));
    switch (form) {
        case Form::BeginSession: beginSession(card, apdu); break;
        case Form::FinishSession: return finishSession(card, apdu);
        case Form::SessionValue: logInWithSessionValue(card, apdu); break;
        case Form::LogOut:
            requireDataSize(apdu, 0);
            // Logging out leaves the tries alone and, through roleOf, also works for the
            // administrator.
            card.applet().verified.erase(roleOf(card, apdu.p2));
            break;
        default: logInWithPin(card, apdu, form);
    }
    return {};
}

}  // namespace sim
