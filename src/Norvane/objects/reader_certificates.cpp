#include "Norvane/objects/reader_certificates.h"

#include "Norvane/containers/cert_objects.h"
#include "Norvane/pin/swys.h"
#include "apdu/reader_features.h"
#include "data/pkcs7.h"
#include "data/x509.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

// The numbers by which the reader gives its certificates: its own ones, and its authorities' entries.
struct ReaderMap {
    Buffer own;
    Buffer authorities;

    ByteView of(ObjectClass objectClass) const {
        return objectClass == ObjectClass::ReaderCertificate ? own.view() : authorities.view();
    }
};

// A reader that does not sign has no map and leaves `signing` false. One that cannot be reached is not taken for
// such a reader: its failure is returned.
VxResult readMap(NrvContext& ctx, ReaderMap& map, bool& signing) {
    ReaderConfig cfg;
    Buffer properties;
    const VxResult probed = getReaderConfig(ctx, cfg, properties);
    if (isTransportFailure(probed)) return probed;
    signing = ctx.slot.readerKind == ReaderKind::PinPadSwys;
    if (!signing) return VXR_OK;
    VX_TRY(nrv_swysGetCertificatesMap(ctx, &map.own, &map.authorities));
    if (map.own.size() > kMaxReaderCertificates || map.authorities.size() > kMaxReaderCertificates) {
        logMessage("Too many reader certificates",
                   {logInt("own", map.own.size()), logInt("authorities", map.authorities.size())});
        return CKR_BUFFER_TOO_SMALL;
    }
    return VXR_OK;
}

// An authority's entry may be a PKCS #7 bag of its chain, whose first certificate stands for it.
VxResult readEntry(NrvContext& ctx, ObjectClass objectClass, uint8_t number, Buffer& certificate) {
    VX_TRY(nrv_swysGetCertificate(ctx, number, certificate));
    DerCursor cursor;
    ByteView first;
    if (objectClass != ObjectClass::ReaderCaCertificate || !pkcs7NextCertificate(certificate.view(), cursor, first)) {
        return VXR_OK;
    }
    Buffer taken;
    VX_TRY(taken.assign(first));
    certificate = std::move(taken);
    return VXR_OK;
}

// The reader's own certificates are listed for the signatures that their keys make, so one without a known key is
// left out. An authority's is listed whenever it is a certificate at all.
VxResult listEntries(NrvContext& ctx, ObjectClass objectClass, ByteView numbers, Vector<NrvObjectHandle>& handles) {
    const bool own = objectClass == ObjectClass::ReaderCertificate;
    for (const uint8_t number : numbers) {
        Buffer certificate;
        VX_TRY(readEntry(ctx, objectClass, number, certificate));
        const KeySpec spec = nrv_keySpecFromCert(certificate.view(), own ? KeyUsage::Signature : KeyUsage::Exchange);
        X509Certificate parsed;
        if (own ? spec == KeySpec::None : !x509Parse(certificate.view(), parsed)) {
            logMessage("Reader certificate not usable; continue", {logInt("index", number)});
            continue;
        }
        const NrvObjectHandle handle = makeObjectHandle(objectClass, spec, number);
        logMessage(own ? "DEV CERT" : "DEV CACERT", {logHex("handle", valueOf(handle))});
        VX_TRY(handles.push(handle));
    }
    return VXR_OK;
}

// The certificate of a handle that the reader still lists under its kind.
VxResult certificateOfHandle(NrvContext& ctx, NrvObjectHandle handle, Buffer& certificate) {
    ReaderMap map;
    bool signing = false;
    VX_TRY(readMap(ctx, map, signing));
    const ObjectClass objectClass = classOf(handle);
    const ContainerIndex number = indexOf(handle);
    if (!signing || number > UINT8_MAX || std::ranges::find(map.of(objectClass), number) == map.of(objectClass).end()) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    return readEntry(ctx, objectClass, static_cast<uint8_t>(number), certificate);
}

}  // namespace

VxResult nrv_listCertObjectsSwys(NrvContext& ctx, Vector<NrvObjectHandle>& handles) {
    LogScope log(kModule, __func__);
    ReaderMap map;
    bool signing = false;
    VX_TRY(log, readMap(ctx, map, signing));
    if (!signing) return log.leave(VXR_OK);
    for (const ObjectClass objectClass : {ObjectClass::ReaderCertificate, ObjectClass::ReaderCaCertificate}) {
        VX_TRY(log, listEntries(ctx, objectClass, map.of(objectClass), handles));
    }
    return log.leave(VXR_OK);
}

VxResult nrv_formatSWYSCertAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr) {
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_CERTIFICATE); return VXR_OK;
        case CKA_CERTIFICATE_TYPE: attrPutULong(attr, CKC_X_509); return VXR_OK;
        default: break;
    }
    Buffer certificate;
    VX_TRY(certificateOfHandle(ctx, handle, certificate));
    switch (attr.type) {
        case CKA_PRIVATE:
        case CKA_TRUSTED:
        case CKA_JAVA_MIDP_SECURITY_DOMAIN:
        case VXCKA_IDENTRUS_IDENTITY_KEY:
        case VXCKA_IDENTRUS_UTILITY_KEY:
        case VXCKA_CERTIFICATE_ARCHIVED:
        // The reader's certificates change with the reader alone.
        case CKA_MODIFIABLE:
        case VXCKA_DESTROYABLE: attrPutULong(attr, 0); return VXR_OK;
        case VXCKA_DEVICE_OBJECT: attrPutULong(attr, 1); return VXR_OK;
        case VXCKA_PIN_ROLE_ID: attrPutULong(attr, CKU_USER); return VXR_OK;
        case CKA_VALUE_LEN: attrPutULong(attr, static_cast<uint32_t>(certificate.size())); return VXR_OK;
        case CKA_CERTIFICATE_CATEGORY: attrPutULong(attr, nrv_certCategory(certificate.view())); return VXR_OK;
        default: break;
    }
    bool known = false;
    VX_TRY(nrv_certificateAttr(certificate.view(), attr, known));
    if (!known) attrPutValue(attr, {});
    return VXR_OK;
}
