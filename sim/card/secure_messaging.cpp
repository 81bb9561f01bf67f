#include "card/secure_messaging.h"

#include <utility>

#include "base/tlv.h"

namespace sim {
namespace {

constexpr Tag kCryptogramOfOddIns = 0x85;
constexpr Tag kCryptogramOfEvenIns = 0x87;
constexpr Tag kMac = 0x8E;
constexpr Tag kExpectedLength = 0x97;
constexpr Tag kStatusWord = 0x99;
constexpr uint8_t kIsoPaddingIndicator = 0x01;
constexpr uint8_t kPaddingStart = 0x80;
constexpr size_t kMacObjectSize = 2 + kAesBlock;

// The applet gives these in plain, without a step of the counter, and keeps the session.
constexpr uint16_t kPlainStatusWords[] = {sw::kUnknownInstruction, sw::kSecurityNotSatisfied, sw::kWrongLength,
                                          sw::kUnknownClass, sw::kWrongParameters};

bool isOdd(uint8_t ins) {
    return ins % 2 == 1;
}

void step(Bytes& counter) {
    for (auto byte = counter.rbegin(); byte != counter.rend() && ++*byte == 0; ++byte) {
    }
}

Bytes withIsoPadding(ByteView data) {
    return padded(join({data, Bytes{kPaddingStart}}), (data.size() / kAesBlock + 1) * kAesBlock);
}

// Input of whole blocks is not padded, so this is the CMAC of whole blocks in every case.
Bytes macOf(const SecureChannel& channel, ByteView input) {
    const Bytes blocks = input.size() % kAesBlock == 0 ? copyOf(input) : withIsoPadding(input);
    return aesCmac(channel.macKey, join({channel.counter, blocks}));
}

Bytes ivOf(const SecureChannel& channel) {
    return encrypt(Cipher::Aes, channel.encryptionKey, channel.counter);
}

Bytes decipherData(const SecureChannel& channel, uint8_t ins, ByteView value) {
    Cursor in(value);
    require(isOdd(ins) || in.byte() == kIsoPaddingIndicator, sw::kWrongData, "wrong padding indicator");
    require(in.size() % kAesBlock == 0, sw::kWrongData, "the cryptogram is not whole blocks");
    const Bytes blocks = decrypt(Cipher::Aes, channel.encryptionKey, in.takeRest(), ivOf(channel));
    Bytes data = withoutTrailing(blocks, 0);
    require(!data.empty() && data.back() == kPaddingStart && blocks.size() - data.size() < kAesBlock, sw::kWrongData,
            "the cryptogram is badly padded");
    data.pop_back();
    return data;
}

Apdu open(SecureChannel& channel, const Apdu& wrapped) {
    require(channel.hasKeys(), sw::kWrongData, "no secure session is open");
    require(wrapped.data.size() >= kMacObjectSize, sw::kWrongData, "the MAC is missing");
    step(channel.counter);
    const ByteView objects = ByteView(wrapped.data).first(wrapped.data.size() - kMacObjectSize);
    const ByteView mac = onlyValue(ByteView(wrapped.data).last(kMacObjectSize), kMac);
    require(equal(mac, macOf(channel, join({withIsoPadding(wrapped.header()), objects}))), sw::kWrongData, "wrong MAC");

    Apdu plain{static_cast<uint8_t>(wrapped.cla & ~cla::kSecure), wrapped.ins, wrapped.p1, wrapped.p2};
    plain.secure = true;
    TlvReader in(objects);
    const Tag cryptogram = isOdd(wrapped.ins) ? kCryptogramOfOddIns : kCryptogramOfEvenIns;
    if (in.nextIs(cryptogram)) plain.data = decipherData(channel, wrapped.ins, in.take(cryptogram));
    if (in.nextIs(kExpectedLength)) {
        // Hosts ask for everything with FF as well as with 00.
        const uint8_t le = in.takeByte(kExpectedLength);
        plain.extended = le == 0 || le == UINT8_MAX;
        plain.le = plain.extended ? kExtendedLeMax : le;
    }
    in.expectEnd();
    return plain;
}

}  // namespace

Apdu unwrap(SecureChannel& channel, const Apdu& wrapped) {
    try {
        return open(channel, wrapped);
    } catch (const Refusal& refusal) {
        channel = {};
        refuse(sw::kSecurityNotSatisfied, refusal.reason);
    }
}

Response wrap(SecureChannel& channel, uint8_t ins, const Response& plain) {
    if (!channel.hasKeys()) return plain;  // the command selected an applet
    if (std::ranges::count(kPlainStatusWords, plain.status) != 0) return {{}, plain.status};
    step(channel.counter);
    Bytes objects;
    if (!plain.data.empty()) {
        const Bytes cryptogram = encrypt(Cipher::Aes, channel.encryptionKey, withIsoPadding(plain.data), ivOf(channel));
        objects = isOdd(ins) ? tlv(kCryptogramOfOddIns, cryptogram)
                             : tlv(kCryptogramOfEvenIns, join({Bytes{kIsoPaddingIndicator}, cryptogram}));
    }
    append(objects, tlv(kStatusWord, bigEndian(plain.status, 2)));
    append(objects, tlv(kMac, macOf(channel, objects)));
    if (!channel.nextCounter.empty()) channel.counter = std::exchange(channel.nextCounter, {});
    return {objects, plain.status};
}

}  // namespace sim
