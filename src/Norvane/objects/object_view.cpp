#include "Norvane/objects/object_view.h"

#include "Norvane/card/config_files.h"
#include "Norvane/card/profile.h"
#include "Norvane/objects/feature_objects.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";

constexpr uint32_t kAny = 0xFFFFFFFF;

// The hardware features by their offset from the token information's type.
VxResult listFeatures(NrvContext& ctx, uint32_t featureType, Vector<NrvObjectHandle>& handles) {
    const auto wanted = [featureType](uint32_t type) { return featureType == kAny || featureType == type; };
    if (wanted(VXCKH_TOKEN_INFO)) VX_TRY(handles.push(NrvObjectHandle::TokenInfo));
    if (wanted(VXCKH_PIN_POLICY)) VX_TRY(nrv_listPinPolicyObjects(ctx, handles));
    // TODO(#9): the unlock object, which is there when links and the pin pad allow an unblock.
    if (featureType == VXCKH_UNLOCK) return VXR_NOT_SUPPORTED;
    if (wanted(VXCKH_PRIVATE_CACHING)) VX_TRY(handles.push(NrvObjectHandle{0x230000}));
    if (wanted(VXCKH_KEY_CONTAINERS)) VX_TRY(handles.push(NrvObjectHandle::Capi));
    if (wanted(VXCKH_PIN_CONFIG)) VX_TRY(nrv_listPinConfigObjects(ctx, handles));
    if (wanted(VXCKH_KEY_CONTAINER_CONFIG) && nrv_hasKeyContainerConfig(ctx)) {
        VX_TRY(handles.push(NrvObjectHandle::KeyContainerConfig));
    }
    return VXR_OK;
}

VxResult readAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr) {
    if (attr.type == CKA_TOKEN) {
        attrPutULong(attr, 1);
        return VXR_OK;
    }
    if (handle == NrvObjectHandle::TokenInfo) return nrv_formatReadTokenObjAttr(ctx, attr);
    if (handle == NrvObjectHandle::Capi) return nrv_formatReadCapiAttr(ctx, attr);
    VX_TRY(nrv_checkValidFormatInternal(ctx));
    switch (classOf(handle)) {
        case ObjectClass::PinConfig: return nrv_formatReadPinConfig(ctx, handle, attr);
        case ObjectClass::PinPolicy: return nrv_formatReadPinPolicy(ctx, handle, attr);
        case ObjectClass::Certificate:
        case ObjectClass::RootCertificate:
        case ObjectClass::RsaPublicKey:
        case ObjectClass::RsaPrivateKey:
        case ObjectClass::EcPublicKey:
        case ObjectClass::EcPrivateKey:
        case ObjectClass::ReaderCertificate:
        case ObjectClass::ReaderCaCertificate:
        case ObjectClass::Unsupported88:
        case ObjectClass::Unsupported89: return VXR_NOT_SUPPORTED;  // TODO(#7): keys and certificates
        default: return CKR_OBJECT_HANDLE_INVALID;
    }
}

}  // namespace

VxResult nrv_formatFindObjects(NrvContext& ctx, const PkcsTemplate& tmpl, Vector<NrvObjectHandle>& handles) {
    const uint32_t objectClass = tmplGetULong(tmpl, CKA_CLASS, kAny);
    const uint32_t featureType = tmplFind(tmpl, CKA_HW_FEATURE_TYPE) != nullptr ? tmplGetHwFeatureType(tmpl) : kAny;
    LogScope log(kModule, __func__, {logHex("clazz", objectClass), logHex("feature", featureType)});
    if (objectClass == CKO_HW_FEATURE) return log.leave(listFeatures(ctx, featureType, handles));
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    return log.leave(VXR_NOT_SUPPORTED);  // TODO(#7): certificates and the keys of the containers
}

VxResult nrv_formatReadObject(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    for (PkcsAttr& attr : tmpl) VX_TRY(log, readAttr(ctx, handle, attr));
    return log.leave(VXR_OK);
}
