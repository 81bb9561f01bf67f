#include "Norvane/link/sm_cipher.h"

#include "Norvane/link/sm_answer.h"
#include "log/log.h"

namespace {

using Block = Secret<kAesBlockSize>;

constexpr const char* kModule = "nrv_apdu";
constexpr uint8_t kPaddingMark = 0x80;
constexpr uint8_t kPaddingIndicator = 0x01;
constexpr uint8_t kClaWithoutChannel = 0xFC;
constexpr uint8_t kCmacConstant = 0x87;
constexpr size_t kMaxMacInput = 2048;
constexpr uint8_t kSw1Warning = 0x62;

// What a protected answer has besides the cryptogram and its length field: that object's tag, the status and the MAC.
constexpr size_t kAnswerOverhead = 1 + (2 + sizeof(Sw)) + (2 + kAesBlockSize);

// The padding is at least one byte.
constexpr size_t paddedSize(size_t size) {
    return (size / kAesBlockSize + 1) * kAesBlockSize;
}

void pad(ByteWriter& out) {
    const size_t zeros = paddedSize(out.size()) - out.size() - 1;
    out.u8(kPaddingMark).fill(0, zeros);
}

bool isEven(Ins ins) {
    return valueOf(ins) % 2 == 0;
}

VxResult encryptBlock(ByteView key, ByteView in, Block& out) {
    out = Block::zeros();
    return aesEcbEncrypt(key, in, out);
}

// The first subkey of CMAC.
VxResult macSubkey(ByteView key, Block& subkey) {
    VX_TRY(encryptBlock(key, Block::zeros(), subkey));
    const int overflow = subkey[0] >> 7;
    for (size_t i = 0; i + 1 < kAesBlockSize; ++i) subkey[i] = lowByte(subkey[i] << 1 | subkey[i + 1] >> 7);
    subkey[kAesBlockSize - 1] = lowByte(subkey[kAesBlockSize - 1] << 1 ^ overflow * kCmacConstant);
    return VXR_OK;
}

// Covers the counter, the header of `command` when there is one, and the data objects. This is not quite CMAC: the
// card masks the last block with the first subkey even when that block was padded.
VxResult SM_AES_MAC(const SmKeys& keys, const Apdu* command, ByteView objects, Block& mac) {
    auto room = Secret<kAesBlockSize + kMaxMacInput>::zeros();
    ByteWriter input(room);
    input.bytes(keys.ssc);
    if (command != nullptr) {
        pad(input.u8(command->cla & kClaWithoutChannel).u8(valueOf(command->ins)).u8(command->p1).u8(command->p2));
    }
    if (input.bytes(objects).size() % kAesBlockSize != 0) pad(input);
    if (!input.ok()) return VXR_GENERAL;

    Block subkey;
    VX_TRY(macSubkey(keys.kMac, subkey));
    const MutableBytes last = input.written().last(kAesBlockSize);
    for (size_t i = 0; i < kAesBlockSize; ++i) last[i] ^= subkey[i];
    VX_TRY(aesCbcEncrypt(keys.kMac, {}, input.written(), input.written()));
    return mac.assign(last) ? VXR_OK : VXR_GENERAL;
}

// Appends the command's data to `wrapped`, as an enciphered data object.
VxResult SM_AES_ENC(const SmKeys& keys, const Apdu& apdu, Apdu& wrapped) {
    auto room = Secret<paddedSize(kMaxCommandData)>::zeros();
    ByteWriter text(room);
    pad(text.bytes(apdu.data()));
    Block iv;
    VX_TRY(encryptBlock(keys.kEnc, keys.ssc, iv));
    VX_TRY(aesCbcEncrypt(keys.kEnc, iv, text.written(), text.written()));

    if (isEven(apdu.ins)) {
        wrapped.addTagByte(kSmTagIndicatedCryptogram, kPaddingIndicator);
    } else {
        wrapped.openTag(kSmTagCryptogram);
    }
    wrapped.add(text.written());
    return VXR_OK;
}

VxResult SM_AES_DEC(const SmKeys& keys, ByteView cryptogram, Apdu& apdu) {
    Secret<kMaxAnswerData> text;
    if (cryptogram.size() % kAesBlockSize != 0 || !text.assign(cryptogram)) return CKR_FUNCTION_FAILED;
    Block iv;
    VX_TRY(encryptBlock(keys.kEnc, keys.ssc, iv));
    VX_TRY(aesCbcDecrypt(keys.kEnc, iv, text, text));

    size_t size = text.size();
    while (size > 0 && text[size - 1] == 0) --size;
    if (size == 0 || text[size - 1] != kPaddingMark) return CKR_FUNCTION_FAILED;
    return apdu.appendAnswer(text.view().first(size - 1)) ? VXR_OK : CKR_FUNCTION_FAILED;
}

// A protected command is always answered with data, so it always has an Le.
int32_t wrappedLe(const Apdu& apdu, SmCoverage coverage, bool askMaxLe) {
    if (apdu.le == kLeNone || apdu.le == kLeMax) return kLeMax;
    if (!coverage.le) return apdu.le;
    if (askMaxLe) return kLeMax;
    const size_t cryptogram = paddedSize(static_cast<size_t>(apdu.le));
    const size_t indicator = isEven(apdu.ins) ? sizeof kPaddingIndicator : 0;
    return static_cast<int32_t>(kAnswerOverhead + tlvLengthSize(TlvForm::Ber, cryptogram) + indicator + cryptogram);
}

// 9000, and the warnings of a command that was carried out: 62xx.
bool reportsSuccess(Sw sw) {
    return sw == Sw::Ok || sw1(sw) == kSw1Warning;
}

}  // namespace

VxResult SM_APDU_AES(const SmKeys& keys, SmCoverage coverage, bool askMaxLe, const Apdu& apdu, Apdu& wrapped) {
    LogScope log(kModule, __func__);
    wrapped.le = wrappedLe(apdu, coverage, askMaxLe);
    if (coverage.data) {
        const VxResult rv = SM_AES_ENC(keys, apdu, wrapped);
        if (rv != VXR_OK) return log.fail(rv, "SM_AES_ENC failed", {logHex("rv", rv)});
    }
    // The card reads FF, the low byte of kLeMax, as "everything", just as it reads 00. A longer Le does not fit.
    const uint8_t le = apdu.le > UINT8_MAX ? 0 : lowByte(static_cast<uint32_t>(apdu.le));
    if (coverage.le) wrapped.addTagByte(kSmTagLe, le);

    Block mac;
    const VxResult rv = SM_AES_MAC(keys, &wrapped, wrapped.data(), mac);
    if (rv != VXR_OK) return log.fail(rv, "SM_AES_MAC failed", {logHex("rv", rv)});
    if (!wrapped.openTag(kSmTagMac, mac).sendable()) {
        log.error("Function failed");
        return log.leave(CKR_FUNCTION_FAILED);
    }
    return log.leave(VXR_OK);
}

VxResult SM_RESP_AES(const SmKeys& keys, const Apdu& wrapped, Apdu& apdu) {
    LogScope log(kModule, __func__);
    apdu.clearAnswer();
    if (wrapped.answer().empty()) {
        // A card that did what it was asked says so under its MAC. A bare report of success can come from anybody.
        if (reportsSuccess(wrapped.sw)) return log.fail(CKR_DEVICE_ERROR, "Invalid SM signature");
        apdu.sw = wrapped.sw;
        return log.leave(VXR_OK);
    }

    SmAnswer answer;
    if (!smParseAnswer(wrapped.answer(), answer)) return log.fail(CKR_DEVICE_ERROR, "Invalid SM signature");
    Block mac;
    const VxResult rv = SM_AES_MAC(keys, nullptr, answer.covered, mac);
    if (rv != VXR_OK) return log.fail(rv, "SM_AES_MAC failed", {logHex("rv", rv)});
    if (!equalInConstantTime(mac, answer.mac)) return log.fail(CKR_DEVICE_ERROR, "Invalid SM signature");

    if (!answer.status) return log.leave(VXR_NOT_FOUND);
    if (!answer.cryptogram.empty()) VX_TRY(log, SM_AES_DEC(keys, answer.cryptogram, apdu));
    apdu.sw = static_cast<Sw>(*answer.status);
    return log.leave(VXR_OK);
}
