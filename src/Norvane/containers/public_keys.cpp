#include "Norvane/containers/public_keys.h"

#include "Norvane/context.h"
#include "Norvane/link/transmit.h"
#include "Norvane/net/container_methods.h"
#include "TOOL/base/errors.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

constexpr TlvTag kTagSignatureTemplate = 0xB6;
constexpr TlvTag kTagKeyReference = 0x83;
constexpr TlvTag kTagPublicKey = 0x7F49;
constexpr TlvTag kTagModulus = 0x81;
constexpr TlvTag kTagPoint = 0x86;
constexpr TlvTag kTagTouchSense = 0xDF33;
constexpr TlvTag kTagGeneratedOnCard = 0xDF3B;

constexpr uint8_t kYes = 0x55;
constexpr uint8_t kNo = 0xAA;

constexpr uint32_t kDetailNotTouched = 0xFF000203;
constexpr const char* kKeyGenSupportEntry = "isKGenInfoSupport";

Apdu keyDataCommand(const NrvContext& ctx, KeyId keyId) {
    Apdu apdu = nrvCommand(ctx, Ins::GetDataOdd, 0x00, 0xFF, kLeMax);
    apdu.openTag(kTagSignatureTemplate).addInnerTagByte(kTagKeyReference, keyId);
    return apdu;
}

// The modulus and the point: cached under one name, since a key has only one of them.
VxResult readPublicValue(NrvContext& ctx, KeyId keyId, TlvTag part, Buffer& value) {
    const CacheName entry = cacheName("pubm_%X", keyId);
    Buffer found;
    if (vxCacheGet(ctx.publicCache, entry, found) != VXR_OK) {
        Apdu apdu = keyDataCommand(ctx, keyId);
        apdu.openTag(kTagPublicKey).openInnerTag(part);
        VX_TRY(nrvApduSend(ctx, Sm::Case3, apdu));
        ByteView publicKey;
        ByteView content;
        VX_TRY(tlvFind(apdu.answer(), kTagPublicKey, publicKey));
        VX_TRY(tlvFind(publicKey, part, content));
        VX_TRY(found.assign(content));
        vxCacheSet(ctx.publicCache, entry, found.view());
    }
    value = std::move(found);
    return VXR_OK;
}

// Sends GET DATA for one object of a key. The result tells only whether the card answered at all.
VxResult askKeyObject(NrvContext& ctx, TlvTag tag, Apdu& apdu) {
    apdu.openTag(tag);
    return nrvApduTransmit(ctx, Sm::Case4, apdu);
}

// The .NET card's description of the container holds the modulus.
VxResult nrvnet_getRsaPubKeyModulus(NrvContext& ctx, KeyId keyId, KeySpec spec, Buffer& modulus) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId), logInt("keySpec", valueOf(spec))});
    Buffer description;
    VX_TRY(log, nrvnet_getCAPIContainer(ctx, keyId, description));
    ByteView found;
    if (nrvnetFindModulus(description.view(), spec, found)) {
        VX_TRY(log, modulus.assign(found));
        return log.leave(VXR_OK);
    }
    return log.fail(VXR_NOT_FOUND, "No modulus in the container");
}

}  // namespace

VxResult nrv_getRsaModulus(NrvContext& ctx, KeyId keyId, Buffer& modulus) {
    return nrv_getRsaModulus(ctx, keyId, KeySpec::None, modulus);
}

VxResult nrv_getRsaModulus(NrvContext& ctx, KeyId keyId, KeySpec spec, Buffer& modulus) {
    if (ctx.facts.isNet) return nrvnet_getRsaPubKeyModulus(ctx, keyId, spec, modulus);
    return nrv_getRsaPubKeyModulus(ctx, keyId, modulus);
}

VxResult nrv_getRsaPubKeyModulus(NrvContext& ctx, KeyId keyId, Buffer& modulus) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId)});
    return log.leave(readPublicValue(ctx, keyId, kTagModulus, modulus));
}

VxResult nrv_getEccPubKey(NrvContext& ctx, KeyId keyId, Buffer& point) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId)});
    return log.leave(readPublicValue(ctx, keyId, kTagPoint, point));
}

bool nrv_isKeyProtectedTS(NrvContext& ctx, KeyId keyId) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId)});
    if (ctx.facts.isNet || ctx.facts.isVirtual) return false;
    const CacheName entry = cacheName("isTS_%X", keyId);
    uint32_t isTouchSense = 0;
    if (vxCacheGetU32(ctx.publicCache, entry, isTouchSense) == VXR_OK) return isTouchSense != 0;

    Apdu apdu = keyDataCommand(ctx, keyId);
    // A failure on the way tells nothing about the key, and is not remembered.
    if (askKeyObject(ctx, kTagTouchSense, apdu) != VXR_OK) return false;
    if (apdu.sw != Sw::Ok) {
        vxCacheSetU32(ctx.publicCache, entry, 0);
        return false;
    }
    ByteView value;
    if (tlvFind(apdu.answer(), kTagTouchSense, value) != VXR_OK) return false;
    isTouchSense = value.size() == 1 && value[0] == kYes ? 1 : 0;
    vxCacheSetU32(ctx.publicCache, entry, isTouchSense);
    log.add({logInt("isTS", isTouchSense)});
    return isTouchSense != 0;
}

VxResult nrvmd_getKeyGenInfo(NrvContext& ctx, KeyId keyId, bool& generated) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId)});
    uint32_t supported = 1;
    if (vxCacheGetU32(ctx.publicCache, kKeyGenSupportEntry, supported) == VXR_OK && supported == 0) {
        return log.leave(CKR_FUNCTION_FAILED);
    }
    Apdu apdu = keyDataCommand(ctx, keyId);
    VX_TRY(log, askKeyObject(ctx, kTagGeneratedOnCard, apdu));
    ByteView value;
    if (apdu.sw != Sw::Ok || tlvFind(apdu.answer(), kTagGeneratedOnCard, value) != VXR_OK) {
        // Only the card's own refusal says that it cannot tell.
        if (apdu.sw != Sw::Ok) vxCacheSetU32(ctx.publicCache, kKeyGenSupportEntry, 0);
        return log.leave(CKR_FUNCTION_FAILED);
    }
    vxCacheSetU32(ctx.publicCache, kKeyGenSupportEntry, 1);
    if (value.size() != 1 || (value[0] != kYes && value[0] != kNo)) return log.leave(CKR_FUNCTION_FAILED);
    generated = value[0] == kYes;
    log.add({logInt("generated", generated)});
    return log.leave(VXR_OK);
}

VxResult nrv_mapTouchSenseStatus(Sw sw) {
    if (sw != Sw::NotTouched) return apduStatusToError(sw);
    setThreadLastError(LastCode::Detail, kDetailNotTouched);
    return CKR_FUNCTION_CANCELED;
}
