#include "Norvane/keys/security_operations.h"

#include "Norvane/containers/public_keys.h"
#include "Norvane/keys/digest_info.h"
#include "Norvane/link/perf.h"
#include "Norvane/link/transmit.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/swys.h"
#include "TOOL/base/clock.h"
#include "apdu/reader_features.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

constexpr uint8_t kSet = 0x41;
constexpr uint8_t kSetAfterTouch = 0x49;
constexpr TlvTag kTagAlgorithm = 0x80;
constexpr TlvTag kTagKeyId = 0x84;
constexpr TlvTag kTagHash = 0x90;

constexpr uint8_t kPutHashP1 = 0x90;
constexpr uint8_t kPutHashP2 = 0xA0;
constexpr uint8_t kSignP1 = 0x9E;
constexpr uint8_t kSignP2 = 0x9A;
constexpr uint8_t kDecipherP1 = 0x80;
constexpr uint8_t kDecipherP2 = 0x86;

// What a static profile signs as it is, at most; the card refuses more with 6985.
constexpr size_t kLongestBareData = 36;

constexpr uint32_t kSignEvent = 0x800;

VxResult putHash(NrvContext& ctx, const CardSignature& request) {
    Apdu apdu = nrvCommand(ctx, Ins::PerformSecurityOperation, kPutHashP1, kPutHashP2);
    apdu.openTag(kTagHash, request.hash);
    if (request.route == HashRoute::Signature) return nrvApduSend(ctx, Sm::Case3, apdu);

    VX_TRY(nrvApduTransmit(ctx, Sm::Case3 | Sm::NoRepair, apdu));
    if (apdu.sw == Sw::ConditionsNotSatisfied && request.algorithm == kSignAsGiven &&
        request.hash.size() > kLongestBareData) {
        return CKR_DATA_INVALID;
    }
    return apduStatusToError(apdu.sw);
}

VxResult computeSignature(NrvContext& ctx, Buffer& signature) {
    const int64_t start = tickMs();
    Apdu apdu = nrvCommand(ctx, Ins::PerformSecurityOperation, kSignP1, kSignP2, kLeMax);
    VX_TRY(nrvApduTransmit(ctx, Sm::Case2 | Sm::NoRepair, apdu));
    // The card wants the PIN again before it signs once more.
    if (apdu.sw == Sw::ConditionsNotSatisfied) return CKR_PIN_EXPIRED;
    VX_TRY(apduStatusToError(apdu.sw));
    nrv_perfNotify(ctx, {.event = kSignEvent, .start = start});
    return signature.assign(apdu.answer());
}

// A signing reader says in the low bits of its mode which signatures it makes.
bool signsOnReader(const SwysConfig& swys) {
    constexpr uint8_t kSigningModes = 0x03;
    return swys.valid != 0 && (swys.c2 & kSigningModes) != 0;
}

}  // namespace

VxResult nrvChooseKey(NrvContext& ctx, KeyTemplate use, KeyId keyId, std::optional<uint8_t> algorithm) {
    const bool touch = nrv_isKeyProtectedTS(ctx, keyId);
    Apdu apdu = nrvCommand(ctx, Ins::ManageSecurityEnvironment, touch ? kSetAfterTouch : kSet, valueOf(use));
    if (algorithm) apdu.addTagByte(kTagAlgorithm, *algorithm);
    apdu.addTagByte(kTagKeyId, keyId);
    if (!touch) return nrvApduSend(ctx, Sm::Case3, apdu);
    VX_TRY(nrvApduTransmit(ctx, Sm::Case3, apdu));
    return nrv_mapTouchSenseStatus(apdu.sw);
}

VxResult nrvSignOnCard(NrvContext& ctx, const CardSignature& request, Buffer& signature) {
    LogScope log(
        kModule, __func__,
        {logHex("keyId", request.key.keyId), logHex("algorithm", request.algorithm), logBytes("hash", request.hash)});
    if (request.hash.size() > kMaxHashData) return log.fail(CKR_DATA_LEN_RANGE, "Hash data too long");
    VX_TRY(log, nrv_ensureLoginRole(ctx, request.key.role));

    const SwysConfig swys = swysGetConfig(ctx);
    VX_TRY(log, nrvChooseKey(ctx, KeyTemplate::Signature, request.key.keyId, request.algorithm));
    VX_TRY(log, putHash(ctx, request));
    if (request.shown != nullptr && signsOnReader(swys)) {
        // The reader shows the data and has the card sign it; the card's own signing command is not sent.
        VX_TRY(log, nrv_swysGenSign(ctx, *request.shown, kMaxAnswerData, signature));
        return log.leave(nrv_swysGetSign(ctx, *request.shown));
    }
    VX_TRY(log, computeSignature(ctx, signature));
    return log.leave(VXR_OK);
}

VxResult nrvDecipher(NrvContext& ctx, uint8_t indicator, ByteView input, uint32_t event, Buffer& output) {
    const int64_t start = tickMs();
    Apdu apdu = nrvCommand(ctx, Ins::PerformSecurityOperation, kDecipherP1, kDecipherP2, kLeMax);
    apdu.addByte(indicator).add(input);
    // The card refuses a cryptogram that does not decipher to a well-formed block as wrong data: the caller's data,
    // not its arguments, are at fault, as when the host removes the padding.
    const VxResult sent = nrvApduSend(ctx, Sm::Case3, apdu);
    if (sent != VXR_OK) return apdu.sw == Sw::WrongData ? CKR_ENCRYPTED_DATA_INVALID : sent;
    nrv_perfNotify(ctx, {.event = event, .start = start});
    return output.assign(apdu.answer());
}
