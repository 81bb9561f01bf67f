#include "Norvane/pin/pin_info_data.h"

#include "Norvane/link/transmit.h"
#include "Norvane/pin/role_state.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_pin";

// The applet's own template of a PIN's object.
constexpr TlvTag kPinObjectTemplate = 0xFF20;
constexpr TlvTag kPinReferenceTag = 0x83;
constexpr TlvTag kPolicyTag = 0xDF3F;
constexpr size_t kMaxPinInfoAnswer = 2048;

VxCache& lookupCache(NrvContext& ctx, bool isPubCache) {
    return isPubCache || ctx.facts.retryCountCached ? ctx.publicCache : ctx.privateCache;
}

// The raw answer, from the cache when it has one.
VxResult nrv_getPinInfoDataAPDU(NrvContext& ctx, NrvRole role, Buffer& answer, bool isPubCache) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("isPubCache", isPubCache)});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    const CacheName name = pinInfoDataName(role);
    if (vxCacheGet(lookupCache(ctx, isPubCache), name, answer) == VXR_OK) return log.leave(VXR_OK);

    Apdu apdu = nrvCommand(ctx, Ins::GetDataOdd, 0x00, 0xFF, kLeMax);
    apdu.openTag(0xA0).addInnerTagByte(kPinReferenceTag, nrv_roleToPinRef(ctx, role));
    VX_TRY(log, nrvApduSend(ctx, Sm::Case3, apdu));
    if (apdu.answer().size() > kMaxPinInfoAnswer) return log.leave(CKR_BUFFER_TOO_SMALL);
    VX_TRY(log, answer.assign(apdu.answer()));
    (void)vxCacheSet(ctx.publicCache, name, answer.view());
    (void)vxCacheSet(ctx.privateCache, name, answer.view());
    return log.leave(VXR_OK);
}

VxResult checkWritableFields(PinDataField fields) {
    constexpr PinDataField kReadOnly = PinDataField::Role | PinDataField::Security | PinDataField::ContactlessSecurity |
                                       PinDataField::Df28 | PinDataField::Df2f;
    if (has(fields, kReadOnly)) return VXR_NOT_SUPPORTED;
    if (has(fields, PinDataField::TriesLeft)) return VXR_BAD_DATA;
    if (!has(fields, PinDataField::Df21 | PinDataField::Policy | PinDataField::Df41)) return VXR_BAD_DATA;
    return VXR_OK;
}

}  // namespace

CacheName pinInfoDataName(NrvRole role) {
    return cacheName("PinInfoData_%d", valueOf(role));
}

void nrv_dropPinInfoData(NrvContext& ctx, NrvRole role) {
    nrv_dropCached(ctx, pinInfoDataName(role).view());
}

VxResult nrv_getPinInfoData(NrvContext& ctx, NrvRole role, PinInfoData& data, bool isPubCache) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    Buffer answer;
    VX_TRY(log, nrv_getPinInfoDataAPDU(ctx, role, answer, isPubCache));
    return log.leave(decodePinInfoData(answer.view(), data));
}

VxResult nrv_setPinInfoData(NrvContext& ctx, NrvRole role, const PinInfoData& data) {
    LogScope log(kModule, __func__,
                 {logHex("role", valueOf(role)), logHex("fieldsPresent", valueOf(data.fieldsPresent))});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    // A static profile's PINs are as the issuer made them.
    if (ctx.facts.isStaticProfile) return log.leave(VXR_NOT_SUPPORTED);
    VX_TRY(log, checkWritableFields(data.fieldsPresent));

    Apdu apdu = nrvCommand(ctx, Ins::PutData, 0x00, 0xFF);
    apdu.openTag(kPinObjectTemplate).addInnerTagByte(kPinReferenceTag, nrv_roleToPinRef(ctx, role));
    if (has(data.fieldsPresent, PinDataField::Df21)) apdu.addInnerTagByte(0xDF42, data.df21[3]);
    if (has(data.fieldsPresent, PinDataField::Policy)) apdu.openInnerTag(kPolicyTag, encodeCardPolicy(data));
    if (has(data.fieldsPresent, PinDataField::Df41)) apdu.addInnerTagByte(0xDF41, data.df41);
    VX_TRY(log, nrvApduSend(ctx, Sm::Case3, apdu));

    nrv_dropPinInfoData(ctx, role);
    PinInfoData reread;
    return log.leave(nrv_getPinInfoData(ctx, role, reread));
}

VxResult nrv_getPinInfoBuf(NrvContext& ctx, NrvRole role, CardPolicyBlock& block) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    Buffer answer;
    VX_TRY(log, nrv_getPinInfoDataAPDU(ctx, role, answer, false));
    ByteView value;
    if (tlvFind(answer.view(), kPolicyTag, value) != VXR_OK) return log.leave(VXR_NOT_FOUND);
    if (value.size() != block.size()) return log.leave(VXR_BAD_DATA);
    (void)copyBytes(block, value);
    return log.leave(VXR_OK);
}

VxResult nrv_setPinInfoDataBuf(NrvContext& ctx, NrvRole role, const CardPolicyBlock& block) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    if (ctx.facts.isStaticProfile) return log.leave(VXR_NOT_SUPPORTED);
    Apdu apdu = nrvCommand(ctx, Ins::PutData, 0x00, 0xFF);
    apdu.openTag(kPinObjectTemplate).addInnerTagByte(kPinReferenceTag, nrv_roleToPinRef(ctx, role));
    apdu.openInnerTag(kPolicyTag, block);
    const VxResult result = nrvApduSend(ctx, Sm::Case3, apdu);
    nrv_dropPinInfoData(ctx, role);
    return log.leave(result);
}

VxResult nrv_isPinSM(NrvContext& ctx, NrvRole role, bool& isPinSM) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    if (ctx.facts.isNet) {
        isPinSM = false;
        return log.leave(VXR_OK);
    }
    PinInfoData data;
    VX_TRY(log, nrv_getPinInfoData(ctx, role, data));
    const ByteArray<4>& conditions = ctx.facts.ctlReader ? data.contactlessSecurity : data.security;
    isPinSM = (conditions[3] & 0x40) != 0;
    log.add({logInt("*isPinSM", isPinSM)});
    return log.leave(VXR_OK);
}

VxResult PinSmScope::openFor(NrvRole role) {
    bool needed = false;
    VX_TRY(nrv_isPinSM(ctx_, role, needed));
    return needed ? sm_.open() : VXR_OK;
}
