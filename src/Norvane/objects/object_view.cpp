#include "Norvane/objects/object_view.h"

#include "Norvane/card/card_props.h"
#include "Norvane/card/config_files.h"
#include "Norvane/card/profile.h"
#include "Norvane/containers/object_deletion.h"
#include "Norvane/objects/container_objects.h"
#include "Norvane/objects/feature_objects.h"
#include "Norvane/objects/reader_certificates.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_flows.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

constexpr uint32_t kAny = 0xFFFFFFFF;

// The hardware features by their offset from the token information's type.
VxResult listFeatures(NrvContext& ctx, uint32_t featureType, Vector<NrvObjectHandle>& handles) {
    const auto wanted = [featureType](uint32_t type) { return featureType == kAny || featureType == type; };
    if (wanted(VXCKH_TOKEN_INFO)) VX_TRY(handles.push(NrvObjectHandle::TokenInfo));
    if (wanted(VXCKH_PIN_POLICY)) VX_TRY(nrv_listPinPolicyObjects(ctx, handles));
    // There only while the administrator's response can unblock the user's PIN.
    if (wanted(VXCKH_UNLOCK) && nrv_checkUnlockAvailable(ctx) == VXR_OK) VX_TRY(handles.push(NrvObjectHandle::Unlock));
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
        case ObjectClass::Certificate: return nrv_formatCertAttr(ctx, handle, attr);
        case ObjectClass::RootCertificate: return nrv_formatCACertAttrMD(ctx, handle, attr);
        case ObjectClass::RsaPublicKey: return nrv_formatRsaPubKeyAttr(ctx, handle, attr);
        case ObjectClass::RsaPrivateKey: return nrv_formatRsaPrvKeyAttr(ctx, handle, attr);
        case ObjectClass::EcPublicKey: return nrv_formatEccPubKeyAttr(ctx, handle, attr);
        case ObjectClass::EcPrivateKey: return nrv_formatECCPrvKeyAttr(ctx, handle, attr);
        case ObjectClass::ReaderCertificate:
        case ObjectClass::ReaderCaCertificate: return nrv_formatSWYSCertAttr(ctx, handle, attr);
        case ObjectClass::Unsupported88:
        case ObjectClass::Unsupported89: return VXR_NOT_SUPPORTED;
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
    const uint32_t keyType = tmplGetULong(tmpl, CKA_KEY_TYPE, kAny);
    const bool multiSlot = nrv_isMultiSlot(ctx);
    log.add({logHex("keyType", keyType), logInt("provider", multiSlot)});
    const bool anyClass = objectClass == kAny;
    const bool rsa = keyType == kAny || keyType == CKK_RSA;
    // The .NET card keeps RSA keys only.
    const bool ec = (keyType == kAny || keyType == CKK_EC) && !ctx.facts.isNet;
    const bool publicKeys = anyClass || objectClass == CKO_PUBLIC_KEY;
    const bool privateKeys = anyClass || objectClass == CKO_PRIVATE_KEY;
    if (anyClass || objectClass == CKO_CERTIFICATE) {
        VX_TRY(log, nrv_formatListCertificates(ctx, tmpl, handles, multiSlot));
    }
    const auto listKeys = [&](bool wanted, ObjectClass keyClass) {
        return wanted ? nrv_formatListContainers(ctx, tmpl, keyClass, handles, multiSlot) : VXR_OK;
    };
    VX_TRY(log, listKeys(publicKeys && (anyClass || rsa), ObjectClass::RsaPublicKey));
    VX_TRY(log, listKeys(publicKeys && (anyClass || ec) && !ctx.facts.isNet, ObjectClass::EcPublicKey));
    VX_TRY(log, listKeys(privateKeys && (anyClass || rsa), ObjectClass::RsaPrivateKey));
    VX_TRY(log, listKeys(privateKeys && (anyClass || ec) && !ctx.facts.isNet, ObjectClass::EcPrivateKey));
    return log.leave(VXR_OK);
}

VxResult nrv_formatReadObject(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    for (PkcsAttr& attr : tmpl) VX_TRY(log, readAttr(ctx, handle, attr));
    return log.leave(VXR_OK);
}

VxResult nrv_formatWriteObject(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    if (tmplFind(tmpl, VXCKA_DESTROYABLE) != nullptr && !tmplGetBool(tmpl, VXCKA_DESTROYABLE)) {
        return log.leave(CKR_ATTRIBUTE_READ_ONLY);
    }
    switch (valueOf(handle)) {
        case 0x220000:
        case 0x230000:
        case 0x240000:
        case 0x280000:
        case 0x2A0000: return log.leave(CKR_ATTRIBUTE_READ_ONLY);
        case 0x250000: return log.leave(CKR_OBJECT_HANDLE_INVALID);
        case 0x270000: return log.leave(nrv_formatWriteCapi(ctx, tmpl));
        default: break;
    }
    switch (classOf(handle)) {
        case ObjectClass::RootCertificate:
        case ObjectClass::ReaderCertificate:
        case ObjectClass::ReaderCaCertificate: return log.leave(CKR_ATTRIBUTE_READ_ONLY);
        case ObjectClass::Unsupported88:
        case ObjectClass::Unsupported89: return log.leave(VXR_NOT_SUPPORTED);
        case ObjectClass::PinConfig: return log.leave(nrv_formatWritePinConfig(ctx, handle, tmpl));
        case ObjectClass::PinPolicy: {
            const VxResult result = nrv_formatWritePinPolicy(ctx, handle, tmpl);
            return log.leave(result == VXR_NOT_FOUND ? CKR_FUNCTION_FAILED : result);
        }
        // The keys and certificates of the containers do not change through their attributes.
        default: return log.leave(CKR_OBJECT_HANDLE_INVALID);
    }
}

VxResult nrv_writeObject(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl) {
    LogScope log("nrv_engine", __func__, {logHex("handle", valueOf(handle))});
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    return log.leave(nrv_formatWriteObject(ctx, handle, tmpl));
}

VxResult nrv_getObjectSize(NrvContext& ctx, NrvObjectHandle handle, uint32_t& size) {
    if (classOf(handle) == ObjectClass::Feature) return CKR_FUNCTION_FAILED;
    return nrv_formatGetObjectSize(ctx, handle, size);
}

VxResult nrv_destroyObject(NrvContext& ctx, NrvObjectHandle handle) {
    LogScope log("nrv_engine", __func__, {logHex("handle", valueOf(handle))});
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    CardPropertiesRecord props;
    VX_TRY(log, nrv_readCardProps_Ex(ctx, props, ctx.facts.isVirtual ? CardPropsSource::Card : CardPropsSource::Cache));
    if (props.readOnly != 0) return log.leave(CKR_TOKEN_WRITE_PROTECTED);
    if (nrv_ensureLoginRole(ctx, NrvRole::User) != VXR_OK) VX_TRY(log, nrv_ensureLoginRole(ctx, NrvRole::Admin));
    switch (classOf(handle)) {
        case ObjectClass::Certificate: return log.leave(nrv_delCertObject(ctx, handle));
        case ObjectClass::RootCertificate: return log.leave(nrv_delCACertMDObject(ctx, handle));
        case ObjectClass::RsaPublicKey:
        case ObjectClass::EcPublicKey: return log.leave(nrv_delPubKey(ctx, handle));
        case ObjectClass::RsaPrivateKey:
        case ObjectClass::EcPrivateKey: return log.leave(nrv_delPrvKey(ctx, handle));
        case ObjectClass::Unsupported88:
        case ObjectClass::Unsupported89: return log.leave(CKR_TEMPLATE_INCONSISTENT);
        case ObjectClass::ReaderCertificate:
        case ObjectClass::ReaderCaCertificate: return log.leave(CKR_OBJECT_HANDLE_INVALID);
        default: return log.leave(CKR_KEY_HANDLE_INVALID);
    }
}
