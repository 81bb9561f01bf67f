#include "card/session_keys.h"

#include "card/key_store.h"
#include "card/key_use.h"

namespace sim {
namespace {

constexpr uint8_t kSessionKeySlots = 8;

constexpr uint16_t kImportWrapped = 0x01;
constexpr uint16_t kUseSharedKey = 0x02;
constexpr uint16_t kSetChaining = 0x03;
constexpr uint16_t kSetIv = 0x04;
constexpr uint16_t kImportKeyPair = 0x05;
constexpr uint16_t kDestroy = 0x06;

constexpr uint8_t kCbc = 0x0D;
constexpr uint8_t kEcb = 0x0E;

// The command does not name the cipher: a wrapped key is always one for AES.
uint8_t importWrapped(Card& card, const Apdu& apdu, Cursor& in) {
    const uint8_t keyId = in.byte();
    const uint8_t algorithm = in.byte();
    return addSessionKey(card, Cipher::Aes, decipherWith(card, apdu, keyId, algorithm, in.takeRest()));
}

void setChaining(SessionKey& key, Cursor& in) {
    const uint8_t mode = in.byte();
    in.expectEnd();
    require(mode == kCbc || mode == kEcb, sw::kWrongData, "unknown chaining mode");
    key.chained = mode == kCbc;
}

void importKeyPair(Card& card, const Apdu& apdu, const SessionKey& sessionKey, Cursor& in) {
    Key& key = keyFor(card, apdu, in.byte(), Operation::UpdateKey);
    const KeyPairRecord record = parseKeyPairRecord(decipherRecord(sessionKey, in.takeRest()));
    require(isRsa(record.spec) == key.isRsa, sw::kWrongData, "the prepared key is of another kind");
    require(importValue(key, record.parts), sw::kWrongData, "the parts make no key of the prepared size");
}

}  // namespace

uint8_t addSessionKey(Card& card, Cipher cipher, const Bytes& key) {
    require(isKeySizeOf(cipher, key.size()), sw::kWrongData, "no session key has this length");
    for (uint8_t handle = 1; handle <= kSessionKeySlots; ++handle) {
        if (card.applet().sessionKeys.insert({handle, {cipher, key, true, Bytes(blockSizeOf(cipher))}}).second)
            return handle;
    }
    refuse(sw::kOutOfMemory, "no room for another session key");
}

SessionKey& sessionKeyOf(Card& card, uint8_t handle) {
    require(card.applet().sessionKeys.contains(handle), sw::kDataNotFound, "no such session key");
    return card.applet().sessionKeys.at(handle);
}

void setIv(SessionKey& key, ByteView iv) {
    require(iv.size() == blockSizeOf(key.cipher), sw::kWrongData, "an IV is one block long");
    key.iv = copyOf(iv);
}

Bytes decipherRecord(const SessionKey& key, ByteView cryptogram) {
    const size_t block = blockSizeOf(key.cipher);
    require(cryptogram.size() % block == 0, sw::kWrongData, "the cryptogram is not whole blocks");
    const Bytes blocks = decrypt(key.cipher, key.key, cryptogram, key.chained ? key.iv : Bytes{});
    const std::optional<Bytes> record = withoutPkcs5Padding(blocks, block);
    require(record.has_value(), sw::kWrongData, "the cryptogram is badly padded");
    return *record;
}

KeyPairRecord parseKeyPairRecord(ByteView bytes) {
    Cursor in(bytes);
    KeyPairRecord record{in.byte(), in.byte(), KeySpec{in.byte()}, fromLittleEndian(in.take(4))};
    record.parts = copyOf(in.take(fromLittleEndian(in.take(4))));
    in.expectEnd();
    require(record.spec >= KeySpec::RsaExchange && record.spec <= KeySpec::EcdhP521, sw::kWrongData,
            "unknown key spec");
    return record;
}

Response manageSessionKey(Card& card, const Apdu& apdu) {
    require(apdu.p1p2() >= kImportWrapped && apdu.p1p2() <= kDestroy, sw::kWrongParameters, "unknown P1 or P2");
    Cursor in(apdu.data);
    if (apdu.p1p2() == kImportWrapped) return Bytes{importWrapped(card, apdu, in)};
    if (apdu.p1p2() == kUseSharedKey) {
        requireDataSize(apdu, 0);
        return Bytes{addSessionKey(card, Cipher::TripleDes, card.image.sharedKey)};
    }
    const uint8_t handle = in.byte();
    SessionKey& key = sessionKeyOf(card, handle);
    switch (apdu.p1p2()) {
        case kSetChaining: setChaining(key, in); break;
        case kSetIv: setIv(key, in.takeRest()); break;
        case kImportKeyPair: importKeyPair(card, apdu, key, in); break;
        default: in.expectEnd(); card.applet().sessionKeys.erase(handle);
    }
    return {};
}

}  // namespace sim
