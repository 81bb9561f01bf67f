// Logins, session values, and changes of PINs and of the administrator's key.
#include <numeric>
#include <utility>

#include "card/access.h"
#include "card/pin_store.h"
#include "card/pin_verify.h"
#include "net/methods.h"

namespace sim::net {
namespace {

enum class LoginMode : uint8_t { Pin, AskForSessionValue, SessionValue, PinAfterFailedSession };

constexpr uint8_t kUnblock = 1;
constexpr uint8_t kChange = 2;
constexpr uint8_t kChangeReference = 0;
constexpr int32_t kKeepTryLimit = -1;

Role onlyRole(Arguments& in) {
    const Role role = roleOfBit(in.byte());
    in.end();
    return role;
}

Bytes keyFromPin(ByteView pin) {
    return padded(digest(Hash::Sha1, pin), kTripleDesKeySize);
}

// Seven random bytes and their check byte, enciphered so that only who knows the PIN can work the value out.
Bytes offerSessionValue(Card& card, Role role) {
    const Pin& pin = card.image.pins.at(role);
    require(role != kAdministrator, sw::kWrongData, "the administrator has no session value");
    require(pin.triesLeft > 0, sw::kBlocked, "the PIN is blocked");
    Bytes secret = randomBytes(kDesBlock - 1);
    secret.push_back(std::accumulate(secret.begin(), secret.end(), uint8_t{0}, std::bit_xor<uint8_t>()));
    addSessionValue(card, role, digest(Hash::Sha1, join({secret, pin.value})));
    return encrypt(Cipher::TripleDes, keyFromPin(pin.value), secret);
}

// With a session value for proof, the new PIN comes enciphered under the old one.
void openSessionChange(const Card& card, PinChange& change) {
    const Bytes& oldPin = card.image.pins.at(change.authenticating).value;
    require(change.newValue.size() % kDesBlock == 0, sw::kWrongData, "the new PIN is not whole blocks");
    const std::optional<Bytes> newPin =
        withoutPkcs5Padding(decrypt(Cipher::TripleDes, keyFromPin(oldPin), change.newValue), kDesBlock);
    require(newPin.has_value(), sw::kWrongData, "the new PIN is badly padded");
    change.proof = oldPin;
    change.newValue = *newPin;
}

bool isAcceptable(const Card& card, const PinChange& change, std::optional<int> tryLimit) {
    if (change.target != kAdministrator)
        return judgeNewPin(card, change.target, change.newValue, tryLimit) == PolicyError::None;
    return change.newValue.size() == kTripleDesKeySize && isTryLimit(tryLimit.value_or(1));
}

}  // namespace

void logIn(Card& card, Role role, ByteView proof) {
    if (role != kAdministrator) return presentPin(card, role, proof);
    const Bytes& challenge = card.applet().challenge;
    require(!challenge.empty(), sw::kConditionsNotSatisfied, "the call before was not for a challenge");
    settleAttempt(card, role, equal(proof, administratorResponse(card, challenge)));
}

void changePin(Card& card, const PinChange& change) {
    const Pin& target = card.image.pins.at(change.target);
    const bool entitled = change.isUnblock ? target.policy.unblockable && change.authenticating == target.unblockedBy
                                           : change.authenticating == change.target;
    require(entitled, sw::kSecurityNotSatisfied, "this role may not do that to this PIN");
    logIn(card, change.authenticating, change.proof);
    card.applet().verified.erase(change.target);
    const std::optional<int> tryLimit =
        change.tryLimit == kKeepTryLimit ? std::nullopt : std::optional(change.tryLimit);
    require(isAcceptable(card, change, tryLimit), sw::kWrongData, "the new PIN or try limit breaks the policy");
    replacePin(card, change.target, change.newValue, tryLimit);
    if (!change.isUnblock && change.target != kAdministrator) card.applet().verified.insert(change.target);
}

Result getChallenge(Card& card, Arguments& in) {
    in.end();
    card.applet().newChallenge = randomBytes(kDesBlock);
    return Result::bytes(card.applet().newChallenge);
}

Result authenticate(Card& card, Arguments& in) {
    const LoginMode mode{in.byte()};
    const Role role = roleOfBit(in.byte());
    const Bytes proof = in.bytes();
    in.end();
    switch (mode) {
        case LoginMode::Pin:
        case LoginMode::PinAfterFailedSession: logIn(card, role, proof); break;
        case LoginMode::AskForSessionValue: return Result::bytes(offerSessionValue(card, role));
        case LoginMode::SessionValue: settleAttempt(card, role, isSessionValue(card, role, proof)); break;
        default: refuse(sw::kWrongData, "unknown mode");
    }
    return Result::bytes({});
}

Result isAuthenticated(Card& card, Arguments& in) {
    return Result::boolean(isVerified(card, onlyRole(in)));
}

Result logOut(Card& card, Arguments& in) {
    card.applet().verified.erase(onlyRole(in));
    return {};
}

Result deauthenticate(Card& card, Arguments& in) {
    const uint8_t roles = in.byte();
    in.end();
    std::erase_if(card.applet().verified, [&](Role role) { return (roles & bitOf(role)) != 0; });
    return {};
}

Result getTriesLeft(Card& card, Arguments& in) {
    return Result::integer(card.image.pins.at(onlyRole(in)).triesLeft);
}

Result getTryLimit(Card& card, Arguments& in) {
    return Result::byte(card.image.pins.at(onlyRole(in)).tryLimit);
}

Result changeAuthenticator(Card& card, Arguments& in) {
    const uint8_t mode = in.byte();
    PinChange change{mode == kUnblock,     roleOfBit(in.byte()), in.bytes(),
                     roleOfBit(in.byte()), in.bytes(),           in.integer()};
    in.end();
    require(mode == kUnblock || mode == kChange, sw::kWrongData, "unknown mode");
    if (mode == kChange && isSessionValue(card, change.authenticating, change.proof)) openSessionChange(card, change);
    changePin(card, change);
    return {};
}

Result changeReferenceData(Card& card, Arguments& in) {
    const uint8_t mode = in.byte();
    const Role role = roleOfBit(in.byte());
    const PinChange change{mode == kUnblock, mode == kUnblock ? kAdministrator : role, in.bytes(), role, in.bytes(),
                           in.integer()};
    in.end();
    require(mode == kUnblock || mode == kChangeReference, sw::kWrongData, "unknown mode");
    changePin(card, change);
    return {};
}

}  // namespace sim::net
