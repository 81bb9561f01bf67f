// Session keys, and the functions whose input arrives enciphered under one.
#include "card/session_keys.h"
#include "crypto/rsa.h"
#include "net/methods.h"

namespace sim::net {
namespace {

constexpr uint8_t kTripleDes = 1;
constexpr uint8_t kTwoKeyTripleDes = 2;
constexpr uint8_t kAes = 4;
constexpr uint8_t kPkcs1Padding = 2;
constexpr uint8_t kOaepPadding = 8;

constexpr uint8_t kBlockLength = 1;
constexpr uint8_t kChainingMode = 2;
constexpr uint8_t kIv = 3;
constexpr uint8_t kCbc = 1;

constexpr uint8_t kImportKeyPair = 1;
constexpr uint8_t kAuthenticate = 2;
constexpr uint8_t kChangeAuthenticator = 3;
constexpr uint8_t kUnblockFlag = 1;

Role takeRole(Cursor& in) {
    const Role role = in.byte();
    require(role >= kUser && role <= kLastRole, sw::kWrongData, "no such PIN");
    return role;
}

uint32_t takeNumber(Cursor& in) {
    return fromLittleEndian(in.take(4));
}

Result triesLeft(const Card& card, Role role) {
    return Result::bytes(littleEndian(card.image.pins.at(role).triesLeft, 4));
}

Result importKeyPair(Card& card, ByteView bytes) {
    const KeyPairRecord record = parseKeyPairRecord(bytes);
    require(card.image.pins.contains(record.role) && record.role != kAdministrator, sw::kWrongData,
            "no role for a key");
    putContainerKey(card, record.container, record.spec, record.bits, record.parts);
    setContainerRole(card, record.container, record.role);
    return Result::bytes({});
}

Result logInWithRecord(Card& card, Cursor in) {
    in.byte();  // flags
    const Role role = takeRole(in);
    const ByteView proof = in.take(takeNumber(in));
    in.expectEnd();
    logIn(card, role, proof);
    return triesLeft(card, role);
}

Result changeWithRecord(Card& card, Cursor in) {
    PinChange change{.isUnblock = in.byte() == kUnblockFlag, .authenticating = takeRole(in)};
    const uint32_t proofSize = takeNumber(in);
    change.target = takeRole(in);
    const uint32_t newSize = takeNumber(in);
    const auto tryLimit = static_cast<int32_t>(takeNumber(in));
    change.tryLimit = tryLimit == 0 ? -1 : tryLimit;  // Windows says "as it is" with 0
    change.proof = copyOf(in.take(proofSize));
    change.newValue = copyOf(in.take(newSize));
    in.expectEnd();
    changePin(card, change);
    return triesLeft(card, change.authenticating);
}

}  // namespace

Result importSessionKey(Card& card, Arguments& in) {
    const uint8_t container = in.byte();
    in.bytes();  // padding information, which no host gives
    const uint8_t algorithm = in.byte();
    const Bytes wrapped = in.bytes();
    const uint8_t padding = in.byte();
    in.end();
    require(algorithm == kTripleDes || algorithm == kTwoKeyTripleDes || algorithm == kAes, sw::kWrongData,
            "unknown cipher");
    if (wrapped.empty()) return Result::byte(addSessionKey(card, Cipher::TripleDes, card.image.sharedKey));

    require(padding == kPkcs1Padding || padding == kOaepPadding, sw::kFunctionUnsupported, "unknown padding");
    const Key& key = usableKey(card, container, KeySpec::RsaExchange);
    const std::optional<Bytes> value =
        padding == kPkcs1Padding ? rsaDecryptPkcs1(key, wrapped) : rsaDecryptOaep(key, Hash::Sha1, wrapped);
    require(value.has_value(), sw::kWrongData, "the cryptogram has the wrong length or padding");
    require(algorithm == kAes || (value->size() == kTripleDesKeySize) == (algorithm == kTripleDes), sw::kWrongData,
            "the key's length is not that of its cipher");
    return Result::byte(addSessionKey(card, algorithm == kAes ? Cipher::Aes : Cipher::TripleDes, *value));
}

Result getKeyProperty(Card& card, Arguments& in) {
    const SessionKey& key = sessionKeyOf(card, in.byte());
    require(in.byte() == kBlockLength, sw::kWrongData, "no such property");
    in.byte();  // flags
    in.end();
    return Result::bytes(littleEndian(blockSizeOf(key.cipher), 4));
}

Result setKeyProperty(Card& card, Arguments& in) {
    SessionKey& key = sessionKeyOf(card, in.byte());
    const uint8_t property = in.byte();
    const Bytes value = in.bytes();
    in.byte();  // flags
    in.end();
    if (property == kIv) {
        setIv(key, value);
    } else {
        require(property == kChainingMode && value == Bytes{kCbc}, sw::kWrongData, "no such property or mode");
    }
    return {};
}

Result processEncryptedData(Card& card, Arguments& in) {
    const SessionKey& key = sessionKeyOf(card, in.byte());
    const uint8_t function = in.byte();
    const Bytes record = decipherRecord(key, in.bytes());
    in.byte();  // flags
    in.end();
    switch (function) {
        case kImportKeyPair: return importKeyPair(card, record);
        case kAuthenticate: return logInWithRecord(card, Cursor(record));
        case kChangeAuthenticator: return changeWithRecord(card, Cursor(record));
        default: refuse(sw::kWrongData, "unknown function");
    }
}

Result destroySessionKey(Card& card, Arguments& in) {
    const uint8_t handle = in.byte();
    in.end();
    sessionKeyOf(card, handle);
    card.applet().sessionKeys.erase(handle);
    return {};
}

}  // namespace sim::net
