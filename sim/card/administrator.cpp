/*
 * Logs the administrator in by challenge and response, logs it out, ends the secure session and
 * changes the administrator's key. The applet's state holds the challenge, the logins and the
 * channel, while the key and its try counters belong to the card image. A login therefore goes
 * with the applet's state, but a used-up try stays with the key.
 */
#include "card/administrator.h"

#include "card/access.h"
#include "card/pin_store.h"

namespace sim {
namespace {

constexpr uint16_t kChallenge = 0x0000;
constexpr uint16_t kRandomBytes = 0x0001;

constexpr uint16_t kLogIn = 0x0031;
constexpr uint16_t kLogOut = 0xFF31;
constexpr uint16_t kEndSecureSession = 0xFF00;

constexpr Tag kNewKey = 0xDF29;
constexpr Tag kTryLimit = 0xDF3D;
constexpr Tag kTriesLeft = 0xDF3E;

// A plus card keeps the count to itself: hosts read it with GET DATA.
uint16_t failureStatus(const Card& card) {
    if (card.image.chip.isPlus()) return sw::kAuthenticationFailed;
    // With 3 tries left this is 63C3.
    return sw::kTriesLeft | card.image.pins.at(kAdministrator).triesLeft;
}

Response logIn(Card& card, const Apdu& apdu) {
    if (card.image.chip.fullSecureMessaging) requireSecureMessaging(card, apdu);
    // Comes before the test for empty data, so a blocked key answers 6983 even to a mere query.
    require(card.image.pins.at(kAdministrator).triesLeft > 0, sw::kBlocked, "the administrator's key is blocked");
    // No data asks for the state: 9000 when logged in, otherwise the failure status. It costs no
    // try.
    if (apdu.data.empty()) return {{}, isVerified(card, kAdministrator) ? sw::kOk : failureStatus(card)};

    requireDataSize(apdu, kDesBlock);
    const Bytes& challenge = card.applet().challenge;
    // Checked before countAttempt, so a response without a challenge is not counted as an attempt.
    require(!challenge.empty(), sw::kConditionsNotSatisfied, "the command before was not GET CHALLENGE");
    if (!countAttempt(card, kAdministrator, apdu.data == administratorResponse(card, challenge))) {
        // The status is made after the attempt was counted, so it shows the counter as it stands
        // now.
        refuse(failureStatus(card), "wrong response");
    }
    return {};
}

}  // namespace

Response getChallenge(Card& card, const Apdu& apdu) {
    // The class tells the two uses apart: 80 asks for a challenge to log in with, any other class
    // for random bytes that are not kept.
    const bool isChallenge = apdu.cla == cla::kProprietary;
    requireParameters(apdu, isChallenge ? kChallenge : kRandomBytes);
    require(apdu.data.empty() && apdu.le == kDesBlock, sw::kWrongLength, "a challenge has 8 bytes");
    const Bytes random = randomBytes(kDesBlock);
    // Goes into newChallenge, whereas logIn reads challenge: this assignment alone does not make
    // the number valid for a login.
    if (isChallenge) card.applet().newChallenge = random;
    return random;
}

Response externalAuthenticate(Card& card, const Apdu& apdu) {
    switch (apdu.p1p2()) {
        case kLogIn: return logIn(card, apdu);
        case kLogOut:
            requireDataSize(apdu, kDesBlock);
            // Erasing a role that is not in the set does nothing, so a second logout succeeds too.
            card.applet().verified.erase(kAdministrator);
            return {};
        case kEndSecureSession:
            requireDataSize(apdu, 0);
            // Only the channel is reset; the logins stay.
            card.applet().channel = {};
            return {};
        default: refuse(sw::kWrongParameters, "unknown P1 or P2");
    }
}

Bytes administratorCounters(const Card& card) {
    const Pin& key = card.image.pins.at(kAdministrator);
    // A limit of 5 with 3 tries left gives DF3D 01 05 DF3E 01 03.
    return join({tlv(kTryLimit, {key.tryLimit}), tlv(kTriesLeft, {key.triesLeft})});
}

void changeAdministratorKey(Card& card, const Apdu& apdu, ByteView update) {
    TlvReader in(update);
    const ByteView key = in.take(kNewKey, kTripleDesKeySize);
    // The limit may be left out, and then an empty optional goes on to replacePin.
    const std::optional<int> tryLimit = in.empty() ? std::nullopt : std::optional<int>(in.takeByte(kTryLimit));
    in.expectEnd();
    require(!tryLimit || isTryLimit(*tryLimit), sw::kWrongData, "no such try limit");
    // The update is read to its end before this, so malformed data is answered with 6A80 whoever
    // sends it, and nothing has changed yet if access is refused.
    requireCondition(card, apdu, condition::kSecureMessaging | condition::kAdministrator);
    replacePin(card, kAdministrator, key, tryLimit);
    // The login was proved with the old key, so the new one has to be proved afresh.
    card.applet().verified.erase(kAdministrator);
}

}  // namespace sim
