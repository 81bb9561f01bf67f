#include "card/key_use.h"

#include <utility>

#include "card/key_store.h"
#include "crypto/ec.h"
#include "crypto/rsa.h"

namespace sim {
namespace {

constexpr uint8_t kSet = 0x41;
constexpr uint8_t kSetAfterTouch = 0x49;
constexpr uint8_t kForSigning = 0xB6;
constexpr uint8_t kForDeciphering = 0xB8;
constexpr Tag kAlgorithm = 0x80;
constexpr Tag kKey = 0x84;

constexpr uint16_t kPutHash = 0x90A0;
constexpr uint16_t kSign = 0x9E9A;
constexpr uint16_t kDecipher = 0x8086;
constexpr Tag kHash = 0x90;
constexpr uint8_t kRsaBlockFollows = 0x81;
constexpr uint8_t kPointFollows = 0x00;

constexpr size_t kPkcs1Overhead = 11;
constexpr size_t kLongestBareDataOnStaticProfile = 36;

enum class Scheme : uint8_t { Pkcs1Signature = 0x2, Ecdsa = 0x4, Pss = 0x5, Pkcs1Encryption = 0xA, Oaep = 0xD };

// A reference has the hash in its high nibble and the scheme in its low one.
struct Algorithm {
    Scheme scheme;
    std::optional<Hash> hash;
};

constexpr uint8_t kSignAsGiven = 0x02;
constexpr uint8_t kPkcs1Encryption = 0x1A;

Algorithm decode(uint8_t reference) {
    static const std::map<int, Hash> hashes = {
        {1, Hash::Sha1}, {4, Hash::Sha256}, {5, Hash::Sha384}, {6, Hash::Sha512}};
    const auto scheme = static_cast<Scheme>(reference & 0x0F);
    if (reference == kSignAsGiven || reference == kPkcs1Encryption) return {scheme, std::nullopt};
    require(hashes.contains(reference >> 4) && scheme != Scheme::Pkcs1Encryption, sw::kWrongData, "unknown algorithm");
    return {scheme, hashes.at(reference >> 4)};
}

void checkSigning(const Chip& chip, const Key& key, std::optional<uint8_t> reference) {
    require(reference.has_value(), sw::kWrongData, "no algorithm");
    const auto [scheme, hash] = decode(*reference);
    const bool suits = key.isRsa ? scheme == Scheme::Pkcs1Signature || scheme == Scheme::Pss : scheme == Scheme::Ecdsa;
    require(suits || reference == kSignAsGiven, sw::kWrongData, "not a signature algorithm for this key");
    require(hash != Hash::Sha1 || !isFipsLevel3(chip), sw::kWrongData, "no SHA-1 signatures at FIPS level 3");
}

void checkDeciphering(const Chip& chip, const Key& key, std::optional<uint8_t> reference) {
    require(!key.signsOnly, sw::kConditionsNotSatisfied, "this key only signs");
    require(reference.has_value() == key.isRsa, sw::kWrongData, "RSA needs an algorithm, and an agreement takes none");
    if (!key.isRsa) return;
    const Scheme scheme = decode(*reference).scheme;
    const bool pkcs1Allowed = !(isFipsLevel3(chip) && chip.isLatePlus());
    require(scheme == Scheme::Oaep || (scheme == Scheme::Pkcs1Encryption && pkcs1Allowed), sw::kWrongData,
            "not a decryption algorithm of this card");
}

const Key& usableKey(Card& card, const Apdu& apdu, uint8_t id, Operation operation) {
    const Key& key = keyFor(card, apdu, id, operation);
    require(hasSoundValue(key), sw::kConditionsNotSatisfied, "the key is empty, or its parts do not belong together");
    return key;
}

void putHash(Card& card, const Apdu& apdu) {
    const std::optional<KeyChoice>& choice = card.applet().signing;
    require(choice.has_value(), sw::kConditionsNotSatisfied, "no key was chosen for signing");
    const ByteView data = onlyValue(apdu.data, kHash);
    const Key& key = keyOf(card, choice->keyId);
    if (const std::optional<Hash> hash = decode(*choice->algorithm).hash) {
        require(data.size() == sizeOf(*hash), sw::kWrongData, "the hash has not the length of its algorithm");
    } else {
        size_t longest = key.isRsa ? key.bits / 8 - kPkcs1Overhead : fieldSize(key.bits);
        if (card.image.chip.hasStaticProfile()) longest = std::min(longest, kLongestBareDataOnStaticProfile);
        require(!data.empty() && data.size() <= longest, sw::kConditionsNotSatisfied, "too much data to sign as it is");
    }
    card.applet().hash = copyOf(data);
}

std::optional<Bytes> signature(const Key& key, Algorithm algorithm, ByteView hash) {
    if (!key.isRsa) return ecdsaSign(key.bits, key.privateParts.at(part::kScalar), hash);
    if (algorithm.scheme == Scheme::Pss) return rsaSignPss(key, *algorithm.hash, hash);
    return rsaSignPkcs1(key, algorithm.hash, hash);
}

Bytes sign(Card& card, const Apdu& apdu) {
    requireDataSize(apdu, 0);
    AppletMemory& applet = card.applet();
    const Bytes hash = std::exchange(applet.hash, {});
    require(applet.signing && !hash.empty(), sw::kConditionsNotSatisfied, "there is no hash to sign");
    const uint8_t keyId = applet.signing->keyId;
    const Role role = conditionOf(card, keyOf(card, keyId).rules, Operation::Sign) & condition::kWho;
    require(!applet.spent.contains(role), sw::kConditionsNotSatisfied, "each signature needs the PIN again");

    const Key& key = usableKey(card, apdu, keyId, Operation::Sign);
    const std::optional<Bytes> result = signature(key, decode(*applet.signing->algorithm), hash);
    require(result.has_value(), sw::kWrongData, "the key is too short for this hash");
    if (card.image.pins.contains(role) && card.image.pins.at(role).oneSignaturePerLogin) {
        applet.verified.erase(role);
        applet.spent.insert(role);
    }
    if (key.needsTouch) applet.signing.reset();
    return *result;
}

Bytes agree(Card& card, const Apdu& apdu, uint8_t keyId, ByteView peer) {
    const Key& key = usableKey(card, apdu, keyId, Operation::Decipher);
    require(!key.isRsa, sw::kWrongData, "not an elliptic-curve key");
    const std::optional<Bytes> secret = ecdh(key.bits, key.privateParts.at(part::kScalar), peer);
    require(secret.has_value(), sw::kWrongData, "the peer's point is not on the curve");
    return *secret;
}

Bytes decipher(Card& card, const Apdu& apdu) {
    require(card.applet().deciphering.has_value(), sw::kConditionsNotSatisfied, "no key was chosen for deciphering");
    const auto [keyId, algorithm] = *card.applet().deciphering;
    Cursor in(apdu.data);
    require(in.byte() == (algorithm ? kRsaBlockFollows : kPointFollows), sw::kWrongData, "wrong padding indicator");
    const ByteView input = in.takeRest();
    const Bytes result =
        algorithm ? decipherWith(card, apdu, keyId, *algorithm, input) : agree(card, apdu, keyId, input);
    if (keyOf(card, keyId).needsTouch) card.applet().deciphering.reset();
    return result;
}

}  // namespace

Response chooseKey(Card& card, const Apdu& apdu) {
    require((apdu.p1 == kSet || apdu.p1 == kSetAfterTouch) && (apdu.p2 == kForSigning || apdu.p2 == kForDeciphering),
            sw::kWrongParameters, "unknown P1 or P2");
    const bool forSigning = apdu.p2 == kForSigning;
    std::optional<KeyChoice>& slot = forSigning ? card.applet().signing : card.applet().deciphering;
    slot.reset();
    card.applet().hash.clear();

    TlvReader in(apdu.data);
    KeyChoice choice;
    if (in.nextIs(kAlgorithm)) choice.algorithm = in.takeByte(kAlgorithm);
    choice.keyId = in.takeByte(kKey);
    in.expectEnd();
    const Key& key = keyOf(card, choice.keyId);
    (forSigning ? checkSigning : checkDeciphering)(card.image.chip, key, choice.algorithm);
    require(key.needsTouch == (apdu.p1 == kSetAfterTouch), sw::kConditionsNotSatisfied,
            "P1 must be 49 for a key behind the touch sensor, and 41 for any other");
    require(!key.needsTouch || card.waitForTouch(), sw::kNotTouched, "the sensor was not touched");
    slot = choice;
    return {};
}

Response useKey(Card& card, const Apdu& apdu) {
    switch (apdu.p1p2()) {
        case kPutHash: putHash(card, apdu); return {};
        case kSign: return sign(card, apdu);
        case kDecipher: return decipher(card, apdu);
        default: refuse(sw::kWrongParameters, "unknown P1 or P2");
    }
}

Bytes decipherWith(Card& card, const Apdu& apdu, uint8_t keyId, uint8_t algorithm, ByteView block) {
    checkDeciphering(card.image.chip, keyOf(card, keyId), algorithm);
    const Key& key = usableKey(card, apdu, keyId, Operation::Decipher);
    const std::optional<Hash> hash = decode(algorithm).hash;
    const std::optional<Bytes> message = hash ? rsaDecryptOaep(key, *hash, block) : rsaDecryptPkcs1(key, block);
    require(message.has_value(), sw::kWrongData, "the cryptogram has the wrong length or padding");
    return *message;
}

}  // namespace sim
