#include "Norvane/link/sm_cipher.h"

#include "Norvane/link/sm_answer.h"
#include "Norvane/link/sm_open.h"
#include "apdu/tlv.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_apdu";
constexpr uint8_t kPaddingIndicator = 0x01;

// What a protected answer has besides the cryptogram and its length field: that object's tag, the status and the MAC.
constexpr size_t kAnswerOverhead = 1 + (2 + sizeof(Sw)) + (2 + kAesBlockSize);

bool isEven(Ins ins) {
    return valueOf(ins) % 2 == 0;
}

// Appends the command's data to `wrapped`, as an enciphered data object.
VxResult SM_AES_ENC(SmExchangeKeys& keys, const Apdu& apdu, Apdu& wrapped) {
    auto room = Secret<smPaddedSize(kMaxCommandData)>::zeros();
    ByteWriter text(room);
    smPad(text.bytes(apdu.data()));
    SmBlock iv;
    VX_TRY(smEncryptBlock(keys.enc, keys.plain.ssc, iv));
    VX_TRY(keys.enc.cbcEncrypt(iv, text.written(), text.written()));

    if (isEven(apdu.ins)) {
        wrapped.addTagByte(kSmTagIndicatedCryptogram, kPaddingIndicator);
    } else {
        wrapped.openTag(kSmTagCryptogram);
    }
    wrapped.add(text.written());
    return VXR_OK;
}

// A protected command is always answered with data, so it always has an Le.
int32_t wrappedLe(const Apdu& apdu, SmCoverage coverage, bool askMaxLe) {
    if (apdu.le == kLeNone || apdu.le == kLeMax) return kLeMax;
    if (!coverage.le) return apdu.le;
    if (askMaxLe) return kLeMax;
    const size_t cryptogram = smPaddedSize(static_cast<size_t>(apdu.le));
    const size_t indicator = isEven(apdu.ins) ? sizeof kPaddingIndicator : 0;
    return static_cast<int32_t>(kAnswerOverhead + tlvLengthSize(TlvForm::Ber, cryptogram) + indicator + cryptogram);
}

}  // namespace

VxResult SM_APDU_AES(SmExchangeKeys& keys, SmCoverage coverage, bool askMaxLe, const Apdu& apdu, Apdu& wrapped) {
    LogScope log(kModule, __func__);
    wrapped.le = wrappedLe(apdu, coverage, askMaxLe);
    if (coverage.data) {
        const VxResult rv = SM_AES_ENC(keys, apdu, wrapped);
        if (rv != VXR_OK) return log.fail(rv, "SM_AES_ENC failed", {logHex("rv", rv)});
    }
    // The card reads FF, the low byte of kLeMax, as "everything", just as it reads 00. A longer Le does not fit.
    const uint8_t le = apdu.le > UINT8_MAX ? 0 : lowByte(static_cast<uint32_t>(apdu.le));
    if (coverage.le) wrapped.addTagByte(kSmTagLe, le);

    SmBlock mac;
    const VxResult rv = SM_AES_MAC(keys, &wrapped, wrapped.data(), mac);
    if (rv != VXR_OK) return log.fail(rv, "SM_AES_MAC failed", {logHex("rv", rv)});
    if (!wrapped.openTag(kSmTagMac, mac).sendable()) {
        log.error("Function failed");
        return log.leave(CKR_FUNCTION_FAILED);
    }
    return log.leave(VXR_OK);
}

VxResult SM_RESP_AES(SmExchangeKeys& keys, const Apdu& wrapped, Apdu& apdu) {
    LogScope log(kModule, __func__);
    apdu.clearAnswer();
    SmOpenFault fault = SmOpenFault::None;
    const VxResult rv = smOpenAnswer(keys, wrapped, apdu, fault);
    switch (fault) {
        case SmOpenFault::Signature: return log.fail(rv, "Invalid SM signature");
        case SmOpenFault::Mac: return log.fail(rv, "SM_AES_MAC failed", {logHex("rv", rv)});
        case SmOpenFault::None: break;
    }
    return log.leave(rv);
}
