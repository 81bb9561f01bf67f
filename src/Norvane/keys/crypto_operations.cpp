#include "Norvane/keys/crypto_operations.h"

#include "Norvane/card/profile.h"
#include "Norvane/containers/public_keys.h"
#include "Norvane/keys/agreement.h"
#include "Norvane/keys/sign.h"
#include "Norvane/pin/card_balloon.h"
#include "Norvane/pin/login.h"
#include "Norvane/ui/notice.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_engine";

struct HashOfParameter {
    Mechanism mechanism;
    HashAlgo algo;
};

constexpr HashOfParameter kHashes[] = {
    {CKM_SHA_1, HashAlgo::Sha1},
    {CKM_SHA256, HashAlgo::Sha256},
    {CKM_SHA384, HashAlgo::Sha384},
    {CKM_SHA512, HashAlgo::Sha512},
};

const HashOfParameter* hashOf(Mechanism mechanism) {
    for (const HashOfParameter& hash : kHashes) {
        if (hash.mechanism == mechanism) return &hash;
    }
    return nullptr;
}

bool isOfKind(const MechanismParameter* parameter, MechanismParameter::Kind kind) {
    return parameter != nullptr && parameter->kind == kind && parameter->mgf == parameter->hash;
}

// A PSS signature is of a hash of the parameter's algorithm, salted with as many bytes.
VxResult pssHash(const MechanismParameter* parameter, size_t inputLength, HashAlgo& algo) {
    if (!isOfKind(parameter, MechanismParameter::Kind::Pss)) return CKR_MECHANISM_PARAM_INVALID;
    const HashOfParameter* hash = hashOf(parameter->hash);
    if (hash == nullptr) return CKR_MECHANISM_PARAM_INVALID;
    const size_t length = hashFactsOf(hash->algo)->length;
    if (inputLength != length) return CKR_DATA_LEN_RANGE;
    if (parameter->saltLength != length) return CKR_MECHANISM_PARAM_INVALID;
    algo = hash->algo;
    return VXR_OK;
}

// OAEP takes no label. A hash that the card does not know is SHA-1's.
VxResult oaepHash(const MechanismParameter* parameter, HashAlgo& algo) {
    if (!isOfKind(parameter, MechanismParameter::Kind::Oaep) || parameter->sourceLength != 0) {
        return CKR_MECHANISM_PARAM_INVALID;
    }
    const HashOfParameter* hash = hashOf(parameter->hash);
    algo = hash != nullptr ? hash->algo : HashAlgo::Sha1;
    return VXR_OK;
}

VxResult hashOfMechanism(Mechanism mechanism, const MechanismParameter* parameter, size_t inputLength, HashAlgo& algo) {
    algo = HashAlgo::None;
    if (mechanism == CKM_RSA_PKCS_PSS) return pssHash(parameter, inputLength, algo);
    if (mechanism == CKM_RSA_PKCS_OAEP) return oaepHash(parameter, algo);
    return VXR_OK;
}

// The title of the companion's balloon that asks the holder to touch the token's sensor.
constexpr uint32_t kBalloonTouchSensor = 0x9C8D;

// A key behind the touch sensor is used only once the sensor is touched, so the holder is told to touch it unless the
// call is silent.
struct TouchNotices {
    std::optional<CardBalloon> balloon;
    std::optional<TouchProgress> progress;

    void show(NrvContext& ctx, uint32_t notify) {
        if (notify == 1) {
            balloon.emplace(ctx, kBalloonTouchSensor);
        } else {
            progress.emplace(ctx);
        }
    }

    // A successful operation means that the holder touched the sensor.
    VxResult finish(VxResult result) {
        if (result == VXR_OK && progress) progress->succeeded();
        return result;
    }
};

// How the holder would be told of the sensor (1 a balloon, 0 a progress window), or nothing when the call is silent.
// The settings must be readable, whatever the key.
VxResult touchNoticeOf(std::optional<uint32_t>& notice) {
    uint32_t notify = 0;
    uint32_t silent = 0;
    VX_TRY(vxPropGetInt("TSNotify", notify));
    VX_TRY(vxPropGetInt("Silent", silent));
    if (notify >= 2 || silent != 0 || !nrv_uiMayShowWindows()) return VXR_OK;
    notice = notify;
    return VXR_OK;
}

VxResult prepareTouchSense(NrvContext& ctx, const ContainerKey& key, TouchNotices& notices) {
    std::optional<uint32_t> notice;
    VX_TRY(touchNoticeOf(notice));
    if (notice && nrv_isKeyProtectedTS(ctx, key.keyId)) notices.show(ctx, *notice);
    return VXR_OK;
}

// A decryption names its key by the handle alone, which is looked up only when the holder could be told anything. A
// handle without a key shows nothing: the decryption itself reports it.
VxResult prepareTouchSenseOfHandle(NrvContext& ctx, NrvObjectHandle handle, TouchNotices& notices) {
    std::optional<uint32_t> notice;
    VX_TRY(touchNoticeOf(notice));
    if (!notice) return VXR_OK;
    CardKey key;
    if (nrvKeyOfHandle(ctx, handle, key) == VXR_OK && nrv_isKeyProtectedTS(ctx, key.keyId)) notices.show(ctx, *notice);
    return VXR_OK;
}

Padding paddingOfDecryption(Mechanism mechanism) {
    switch (mechanism) {
        case CKM_RSA_PKCS: return Padding::Raw;  // the card removes the padding, and the message is the answer
        case CKM_RSA_X_509: return Padding::Pkcs1;
        case CKM_RSA_PKCS_OAEP: return Padding::Oaep;
        case CKM_RSA_PKCS_PSS: return Padding::Pss;
        default: return Padding::None;
    }
}

}  // namespace

VxResult nrv_signFinal(NrvContext& ctx, const CardKey& key, Mechanism mechanism, ByteView input, MutableBytes output,
                       size_t& written, const MechanismParameter* parameter) {
    LogScope log(kModule, __func__,
                 {logHex("objectID", key.handle), logHex("mechanism", mechanism), logInt("inLen", input.size()),
                  logInt("outLen", output.size())});
    TouchNotices touch;
    VX_TRY(log, prepareTouchSense(ctx, key, touch));
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    HashAlgo algo = HashAlgo::None;
    VX_TRY(log, hashOfMechanism(mechanism, parameter, input.size(), algo));
    const SignRequest request = {.key = key, .mechanism = mechanism, .algo = algo, .input = input};
    return log.leave(touch.finish(nrv_Sign(ctx, request, output, written)));
}

VxResult nrv_cryptFinal(NrvContext& ctx, NrvObjectHandle objectID, Mechanism mechanism, bool encrypt, ByteView input,
                        MutableBytes output, size_t& written, const MechanismParameter* parameter) {
    LogScope log(kModule, __func__,
                 {logHex("objectID", objectID), logInt("encrypt", encrypt), logHex("mechanism", mechanism),
                  logInt("inLen", input.size())});
    TouchNotices touch;
    VX_TRY(log, prepareTouchSenseOfHandle(ctx, objectID, touch));
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    HashAlgo algo = HashAlgo::None;
    VX_TRY(log, hashOfMechanism(mechanism, parameter, input.size(), algo));
    if (encrypt) return log.leave(CKR_FUNCTION_NOT_SUPPORTED);
    const Padding padding = paddingOfDecryption(mechanism);
    if (padding == Padding::None) return log.leave(CKR_MECHANISM_INVALID);

    Buffer result;
    const KeyUseRequest request = {.handle = objectID, .padding = padding, .algo = algo, .data = input};
    VX_TRY(log, touch.finish(nrv_PrivateKeyDecrypt(ctx, request, result)));
    written = result.size();
    if (!copyBytes(output, result.view())) return log.leave(CKR_BUFFER_TOO_SMALL);
    return log.leave(VXR_OK);
}

VxResult nrv_execECDH(NrvContext& ctx, NrvObjectHandle handle, const char* curveOid, ByteView peer, MutableBytes secret,
                      size_t& written) {
    LogScope log(kModule, __func__, {logHex("handle", handle), logString("curve", curveOid)});
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    VX_TRY(log, nrv_ensureLoginRole(ctx, NrvRole::User));
    return log.leave(nrv_constructDHAgreement(ctx, handle, peer, secret, written));
}
