#include "card/key_store.h"

#include "crypto/ec.h"
#include "crypto/rsa.h"

namespace sim {
namespace {

constexpr Tag kAuthenticationKey = 0xA4;
constexpr Tag kSignatureKey = 0xB6;
constexpr Tag kConfidentialityKey = 0xB8;
constexpr Tag kPublicReference = 0x83;
constexpr Tag kPrivateReference = 0x84;
constexpr Tag kPrivateParts = 0x7F48;
constexpr Tag kPublicParts = 0x7F49;
constexpr Tag kRsaSize = 0xDF25;
constexpr Tag kUsage = 0xDF26;
constexpr Tag kKeyOptions = 0xDF31;
constexpr Tag kNeedsTouch = 0xDF33;
constexpr Tag kCurveSize = 0xDF34;
constexpr Tag kGeneratedOnCard = 0xDF3B;

constexpr uint8_t kGenerateInPlace = 0x02;
constexpr size_t kExponentSize = 4;
constexpr uint16_t kRsaStep = 1024;
constexpr uint16_t kLargestRsa = 4096;
constexpr uint16_t kSmallestRsaAtFipsLevel3 = 2048;
constexpr uint8_t kRsaPrivateParts[] = {part::kPrime1, part::kPrime2, part::kCoefficient, part::kExponent1,
                                        part::kExponent2};

uint8_t onlyReference(ByteView bytes, Tag tag) {
    TlvReader in(bytes);
    const uint8_t id = in.takeByte(tag);
    in.expectEnd();
    return id;
}

bool isSupportedSize(const Chip& chip, const Key& key) {
    if (!key.isRsa) return isCurveSize(key.bits);
    return key.bits % kRsaStep == 0 && key.bits >= (isFipsLevel3(chip) ? kSmallestRsaAtFipsLevel3 : kRsaStep) &&
           key.bits <= kLargestRsa;
}

bool hasDomain(const Key& key) {
    return std::ranges::all_of(domainOf(key.bits),
                               [&](const auto& part) { return key.privateParts.contains(part.first); });
}

Key parseNewKey(const Card& card, TlvReader& in) {
    Key key;
    key.isRsa = !in.nextIs(kCurveSize);
    key.bits = fromBigEndian(in.take(key.isRsa ? kRsaSize : kCurveSize, 2));
    require(isSupportedSize(card.image.chip, key), sw::kWrongData, "no key of this size");
    const uint8_t usage = in.takeByte(kUsage);
    require(usage == kSigningUsage || usage == kExchangeUsage, sw::kWrongData, "unknown key usage");
    key.signsOnly = usage == kSigningUsage;
    key.rules = takeRules(in);
    require(in.takeByte(kKeyOptions) == 0, sw::kWrongData, "unknown key options");
    if (in.nextIs(kNeedsTouch)) {
        const uint8_t touch = in.takeByte(kNeedsTouch);
        require(card.image.files.contains(ef::kTouchConfiguration), sw::kWrongData, "this card has no touch sensor");
        require(touch == kYes || touch == kNo, sw::kWrongData, "neither 55 nor AA");
        key.needsTouch = touch == kYes;
    }
    in.expectEnd();
    return key;
}

void createKey(Card& card, const Apdu& apdu, uint8_t id, TlvReader& in) {
    require(!card.image.chip.hasStaticProfile(), sw::kFunctionUnsupported, "a static profile has its keys");
    const Key key = parseNewKey(card, in);
    requireCondition(card, apdu, condition::kSecureMessaging | condition::kUserOrAdministrator);
    require(id >= kFirstContainerKeyId, sw::kWrongData, "a reserved key id");
    require(!card.image.keys.contains(id), sw::kAlreadyExists, "the key exists");
    takeMemory(card, memoryOfKey(key.bits));
    card.image.keys[id] = key;
}

bool isRsaPart(const Key& key, bool isPrivate, Tag tag, ByteView value) {
    if (isPrivate) return std::ranges::count(kRsaPrivateParts, tag) != 0 && value.size() == key.bits / 16U;
    if (tag == part::kModulus) return value.size() == key.bits / 8U;
    return tag == part::kPublicExponent && !value.empty() && value.size() <= kExponentSize;
}

bool isEcValue(const Key& key, bool isPrivate, Tag tag, ByteView value) {
    if (isPrivate) return tag == part::kScalar && value.size() == fieldSize(key.bits);
    return tag == part::kPoint && value.size() == 1 + 2 * fieldSize(key.bits) && value[0] == kUncompressedPoint;
}

// Hosts clear a key by loading zeros, so whether the parts belong together is judged only when the key is used.
void loadPart(Key& key, bool isPrivate, ByteView object) {
    const Tag tag = TlvReader(object).nextTag();
    const ByteView value = onlyValue(object, tag);
    std::map<uint8_t, Bytes>& parts = isPrivate ? key.privateParts : key.publicParts;
    if (!key.isRsa && tag <= UINT8_MAX && domainOf(key.bits).contains(tag)) {
        const Bytes& expected = domainOf(key.bits).at(tag);
        require(equal(value, expected) || (tag == part::kCurveOid && equal(value, tlv(tag, expected))), sw::kWrongData,
                "not a parameter of the key's curve");
        parts[tag] = expected;
        return;
    }
    require(key.isRsa ? isRsaPart(key, isPrivate, tag, value) : isEcValue(key, isPrivate, tag, value), sw::kWrongData,
            "no such part of this key, or not of this length");
    parts[tag] = copyOf(value);
    key.generatedOnCard = false;
}

void splitRsa(Key& key, Cursor& in) {
    const size_t half = key.bits / 16;
    for (uint8_t tag : kRsaPrivateParts) key.privateParts[tag] = copyOf(in.take(half));
    in.take(2 * half);  // the private exponent, for which a card has no use
    key.publicParts[part::kModulus] = copyOf(in.take(2 * half));
    key.publicParts[part::kPublicExponent] = copyOf(in.take(kExponentSize));
}

void splitEc(Key& key, Cursor& in) {
    key.publicParts[part::kPoint] = join({Bytes{kUncompressedPoint}, in.take(2 * fieldSize(key.bits))});
    key.privateParts[part::kScalar] = copyOf(in.take(fieldSize(key.bits)));
}

}  // namespace

Key& keyOf(Card& card, uint8_t id) {
    const auto found = card.image.keys.find(id);
    require(found != card.image.keys.end(), sw::kDataNotFound, "no such key");
    return found->second;
}

Key& keyFor(Card& card, const Apdu& apdu, uint8_t id, Operation operation) {
    Key& key = keyOf(card, id);
    requireAccess(card, apdu, key.rules, operation);
    return key;
}

void generateValue(Key& key) {
    key.generatedOnCard = true;
    if (key.isRsa) return generateRsa(key);
    const EcPair pair = generateEcPair(key.bits);
    key.privateParts[part::kScalar] = pair.scalar;
    key.publicParts[part::kPoint] = pair.point;
}

bool hasSoundValue(const Key& key) {
    if (key.isRsa) return isSoundRsaKey(key);
    return hasDomain(key) && key.privateParts.contains(part::kScalar) &&
           publicPointOf(key.bits, key.privateParts.at(part::kScalar)) == key.publicValue();
}

bool importValue(Key& key, ByteView parts) {
    if (parts.size() != (key.isRsa ? 9 * (key.bits / 16) + kExponentSize : 3 * fieldSize(key.bits))) return false;
    Key loaded = key;
    Cursor in(parts);
    key.isRsa ? splitRsa(loaded, in) : splitEc(loaded, in);
    loaded.generatedOnCard = false;
    if (!hasSoundValue(loaded)) return false;
    key = loaded;
    return true;
}

void putKey(Card& card, const Apdu& apdu) {
    TlvReader in(apdu.data);
    TlvReader reference(in.take(kSignatureKey));
    const bool isPrivate = !reference.nextIs(kPublicReference);
    const uint8_t id = reference.takeByte(isPrivate ? kPrivateReference : kPublicReference);
    if (isPrivate && in.empty()) {
        const AccessRules rules = takeRules(reference);
        reference.expectEnd();
        keyFor(card, apdu, id, Operation::UpdateKey).rules = rules;
        return;
    }
    reference.expectEnd();
    if (isPrivate && !in.nextIs(kPrivateParts)) return createKey(card, apdu, id, in);

    const ByteView object = in.take(isPrivate ? kPrivateParts : kPublicParts);
    in.expectEnd();
    requireSecureMessaging(card, apdu);
    loadPart(keyFor(card, apdu, id, Operation::UpdateKey), isPrivate, object);
}

Bytes describeKey(Card& card, const Apdu& apdu) {
    TlvReader in(apdu.data);
    const Tag usage = in.nextTag();
    require(usage == kSignatureKey || usage == kAuthenticationKey || usage == kConfidentialityKey, sw::kWrongData,
            "not a key reference");
    const uint8_t id = onlyReference(in.take(usage), kPublicReference);
    const Tag wanted = in.nextTag();
    const ByteView detail = in.take(wanted);
    in.expectEnd();

    const Key& key = keyFor(card, apdu, id, Operation::Read);
    if (wanted == kPublicParts) {
        const Tag tag = TlvReader(detail).nextTag();
        require(onlyValue(detail, tag).empty(), sw::kWrongData, "a query has no value");
        require(tag <= UINT8_MAX && key.publicParts.contains(tag), sw::kDataNotFound,
                "the key has no such public part");
        return tlv(kPublicParts, tlv(tag, key.publicParts.at(tag)));
    }
    require(detail.empty(), sw::kWrongData, "a query has no value");
    if (wanted == kNeedsTouch && card.image.files.contains(ef::kTouchConfiguration)) {
        return tlv(wanted, {key.needsTouch ? kYes : kNo});
    }
    require(wanted == kGeneratedOnCard && card.image.chip.isPlus(), sw::kDataNotFound, "this card does not tell that");
    return tlv(wanted, {key.generatedOnCard ? kYes : kNo});
}

Response generateKey(Card& card, const Apdu& apdu) {
    require(apdu.p1 == kGenerateInPlace, sw::kWrongParameters, "unknown P1");
    requireSecureMessaging(card, apdu);
    Key& key = keyFor(card, apdu, apdu.p2, Operation::GenerateKey);
    if (key.isRsa) {
        require(apdu.data == tlv(kPublicParts, tlv(part::kPublicExponent, bigEndian(kRsaPublicExponent, 3))),
                sw::kWrongData, "the public exponent must be 65537");
    } else {
        requireDataSize(apdu, 0);
        require(hasDomain(key), sw::kConditionsNotSatisfied, "the curve's parameters are not loaded");
    }
    generateValue(key);
    return {};
}

Response deleteKey(Card& card, const Apdu& apdu) {
    requireParameters(apdu, 0);
    const uint8_t id = onlyReference(onlyValue(apdu.data, kSignatureKey), kPrivateReference);
    card.image.freeMemory += memoryOfKey(keyFor(card, apdu, id, Operation::Delete).bits);
    card.image.keys.erase(id);
    return {};
}

}  // namespace sim
