/*
 * Computes the MACs and opens protected answers with the keys of one exchange. smImportKeys comes
 * first, because the other functions use the imported keys and the subkey it leaves behind. The
 * counter enters both the IV and the MAC, so the caller advances it before each command and again
 * before its answer is opened. An answer is deciphered only after its MAC has matched.
 */
#include "Norvane/link/sm_open.h"

#include "Norvane/link/sm_answer.h"
#include "TOOL/base/byte_writer.h"

namespace {

constexpr uint8_t kClaWithoutChannel = 0xFC;
constexpr uint8_t kCmacConstant = 0x87;
constexpr size_t kMaxMacInput = 2048;
constexpr uint8_t kSw1Warning = 0x62;

// The first subkey of CMAC.
VxResult macSubkey(AesKey& key, SmBlock& subkey) {
    VX_TRY(smEncryptBlock(key, SmBlock::zeros(), subkey));
    // The top bit is saved before the shift overwrites it. If it was set, a last byte of 01
    // becomes 02 ^ 87 = 85; otherwise it becomes 02.
    const int overflow = subkey[0] >> 7;
    for (size_t i = 0; i + 1 < kAesBlockSize; ++i) subkey[i] = lowByte(subkey[i] << 1 | subkey[i + 1] >> 7);
    subkey[kAesBlockSize - 1] = lowByte(subkey[kAesBlockSize - 1] << 1 ^ overflow * kCmacConstant);
    return VXR_OK;
}

VxResult SM_AES_DEC(SmExchangeKeys& keys, ByteView cryptogram, Apdu& apdu) {
    Secret<kMaxAnswerData> text;
    if (cryptogram.size() % kAesBlockSize != 0 || !text.assign(cryptogram)) return CKR_FUNCTION_FAILED;
    SmBlock iv;
    VX_TRY(smEncryptBlock(keys.enc, keys.plain.ssc, iv));
    VX_TRY(keys.enc.cbcDecrypt(iv, text, text));

    // Deciphered text of 41 42 80 followed by zeros shrinks to size 3, the mark is found at index
    // 2, and 2 bytes are kept. A text of zeros alone has no mark and is refused.
    size_t size = text.size();
    while (size > 0 && text[size - 1] == 0) --size;
    if (size == 0 || text[size - 1] != kSmPaddingMark) return CKR_FUNCTION_FAILED;
    return apdu.appendAnswer(text.view().first(size - 1)) ? VXR_OK : CKR_FUNCTION_FAILED;
}

// 9000, and the warnings of a command that was carried out: 62xx.
bool reportsSuccess(Sw sw) {
    return sw == Sw::Ok || sw1(sw) == kSw1Warning;
}

}  // namespace

void smPad(ByteWriter& out) {
    // 20 bytes get the mark and 11 zeros, making 32. A full block of 16 gets a whole block more:
    // the mark and 15 zeros.
    const size_t zeros = smPaddedSize(out.size()) - out.size() - 1;
    out.u8(kSmPaddingMark).fill(0, zeros);
}

VxResult smImportKeys(SmExchangeKeys& keys) {
    VX_TRY(keys.enc.import(keys.plain.kEnc));
    VX_TRY(keys.mac.import(keys.plain.kMac));
    return macSubkey(keys.mac, keys.macSubkey);
}

VxResult smEncryptBlock(AesKey& key, ByteView in, SmBlock& out) {
    out = SmBlock::zeros();
    return key.ecbEncrypt(in, out);
}

VxResult SM_AES_MAC(SmExchangeKeys& keys, const Apdu* command, ByteView objects, SmBlock& mac) {
    auto room = Secret<kAesBlockSize + kMaxMacInput>::zeros();
    ByteWriter input(room);
    input.bytes(keys.plain.ssc);
    if (command != nullptr) {
        smPad(input.u8(command->cla & kClaWithoutChannel).u8(valueOf(command->ins)).u8(command->p1).u8(command->p2));
    }
    // The padded header ends on a block boundary, so only the length of the objects decides.
    // Objects that already fill their blocks get no padding, whereas smPad would add a block.
    if (input.bytes(objects).size() % kAesBlockSize != 0) smPad(input);
    if (!input.ok()) return VXR_GENERAL;

    // A view into the input: after the encryption in place it holds the last cipher block, which
    // is the MAC.
    const MutableBytes last = input.written().last(kAesBlockSize);
    for (size_t i = 0; i < kAesBlockSize; ++i) last[i] ^= keys.macSubkey[i];
    VX_TRY(keys.mac.cbcEncrypt({}, input.written(), input.written()));
    return mac.assign(last) ? VXR_OK : VXR_GENERAL;
}

VxResult smOpenAnswer(SmExchangeKeys& keys, const Apdu& wrapped, Apdu& apdu, SmOpenFault& fault) {
    fault = SmOpenFault::None;
    if (wrapped.answer().empty()) {
        // A card that did what it was asked says so under its MAC. A bare report of success can come from anybody.
        if (reportsSuccess(wrapped.sw)) {
            fault = SmOpenFault::Signature;
            return CKR_DEVICE_ERROR;
        }
        apdu.sw = wrapped.sw;
        return VXR_OK;
    }

    SmAnswer answer;
    SmBlock mac;
    if (!smParseAnswer(wrapped.answer(), answer)) {
        fault = SmOpenFault::Signature;
        return CKR_DEVICE_ERROR;
    }
    if (const VxResult rv = SM_AES_MAC(keys, nullptr, answer.covered, mac); rv != VXR_OK) {
        fault = SmOpenFault::Mac;
        return rv;
    }
    if (!equalInConstantTime(mac, answer.mac)) {
        fault = SmOpenFault::Signature;
        return CKR_DEVICE_ERROR;
    }

    // The outer status word is not used as a substitute, since the MAC does not cover it.
    if (!answer.status) return VXR_NOT_FOUND;
    if (!answer.cryptogram.empty()) VX_TRY(SM_AES_DEC(keys, answer.cryptogram, apdu));
    // Set last, so an answer that fails to decipher leaves the old status in place. Such a failure
    // also leaves `fault` at None, and only the result tells of it.
    apdu.sw = static_cast<Sw>(*answer.status);
    return VXR_OK;
}
