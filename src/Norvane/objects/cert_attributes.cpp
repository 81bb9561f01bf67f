// The attributes of certificates: those of a container's certificate file, and those of the root store's
// certificates. Most come from the certificate itself.
#include "Norvane/card/card_props.h"
#include "Norvane/card/profile.h"
#include "Norvane/containers/cert_objects.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/root_store.h"
#include "Norvane/fs/directory.h"
#include "Norvane/objects/container_objects.h"
#include "PROPERTY/settings.h"
#include "data/x509.h"
#include "log/log.h"

namespace {

VxResult maxContainersOf(NrvContext& ctx, uint32_t& maximum) {
    CardPropertiesRecord props;
    VX_TRY(nrv_readCardProps(ctx, props));
    maximum = props.maxContainers;
    return VXR_OK;
}

void putDate(PkcsAttr& attr, bool known, int64_t time) {
    PkcsDate date{};
    if (!known || !pkcsTimeToDate(date, time)) date = {};
    attrPutValue(attr, date);
}

// The certificate of a container, or a root certificate kept as a file. VXR_NOT_FOUND when the file is not there.
VxResult certificateOfHandle(NrvContext& ctx, NrvObjectHandle handle, uint32_t maximum, Buffer& certificate) {
    FileDir mscp;
    FileDir p11;
    VX_TRY(nrv_listMscpFiles(ctx, mscp));
    const CertFilePlaces places =
        nrv_formatCertHandleToObjIDs(indexOf(handle), usageOf(keySpecOf(handle)), mscp, p11, maximum);
    if (!places.mscp) return VXR_NOT_FOUND;
    return nrv_readCertificateObj(ctx, mscp[*places.mscp], certificate);
}

// Answered from the file: the certificate's own attributes and what the card adds to them.
VxResult nrv_formatReadCertAttr(NrvContext& ctx, NrvObjectHandle handle, const ContainersInfoRecord& record,
                                uint32_t maximum, PkcsAttr& attr) {
    Buffer certificate;
    VX_TRY(certificateOfHandle(ctx, handle, maximum, certificate));
    bool locked = false;
    const bool readOnly = nrv_isReadOnlyContainer(record, &locked) && locked;
    switch (attr.type) {
        case CKA_TRUSTED:
        case CKA_JAVA_MIDP_SECURITY_DOMAIN:
        case VXCKA_CERTIFICATE_ARCHIVED: attrPutULong(attr, 0); return VXR_OK;
        case VXCKA_CERTIFICATE_FNAME: attrPutValue(attr, {}); return VXR_OK;
        case CKA_CERTIFICATE_CATEGORY: attrPutULong(attr, nrv_certCategory(certificate.view())); return VXR_OK;
        case CKA_MODIFIABLE:
        case VXCKA_DESTROYABLE: attrPutULong(attr, readOnly ? 0 : 1); return VXR_OK;
        default: break;
    }
    // A file that holds no certificate has no names to give: the card's data is at fault.
    bool known = false;
    VX_TRY(nrv_certificateAttr(certificate.view(), attr, known, CKR_DEVICE_ERROR));
    if (!known) attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID);
    return VXR_OK;
}

}  // namespace

VxResult nrv_certificateAttr(ByteView certificate, PkcsAttr& attr, bool& known, VxResult missingName) {
    known = true;
    ByteView field;
    int64_t time = 0;
    const auto putName = [&](bool found) {
        if (!found && missingName != VXR_OK) return missingName;
        attrPutValue(attr, found ? field : ByteView{});
        return VXR_OK;
    };
    switch (attr.type) {
        case CKA_LABEL: return nrv_certNameFromPubKey(certificate, attr);
        case CKA_ID: return nrv_certIdFromPubKey(certificate, attr);
        case CKA_VALUE: attrPutValue(attr, certificate); return VXR_OK;
        case CKA_ISSUER: return putName(x509GetIssuer(certificate, field));
        case CKA_SERIAL_NUMBER: return putName(x509GetSerial(certificate, field));
        case CKA_SUBJECT: return putName(x509GetSubject(certificate, field));
        case CKA_START_DATE: putDate(attr, x509GetNotBefore(certificate, time), time); return VXR_OK;
        case CKA_END_DATE: putDate(attr, x509GetNotAfter(certificate, time), time); return VXR_OK;
        default: known = false; return VXR_OK;
    }
}

VxResult nrv_formatCertAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr) {
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_CERTIFICATE); return VXR_OK;
        case CKA_CERTIFICATE_TYPE: attrPutULong(attr, CKC_X_509); return VXR_OK;
        default: break;
    }
    uint32_t maximum = 0;
    VX_TRY(maxContainersOf(ctx, maximum));
    ContainersInfoRecord record;
    const VxResult known = nrv_certRecordOf(ctx, indexOf(handle), maximum, record);
    if (known == CKR_OBJECT_HANDLE_INVALID) {
        // What is left of a certificate whose container went: it can only be removed.
        if (attr.type != VXCKA_DESTROYABLE) return CKR_OBJECT_HANDLE_INVALID;
        attrPutULong(attr, 1);
        return VXR_OK;
    }
    VX_TRY(known);
    switch (attr.type) {
        case CKA_PRIVATE: attrPutULong(attr, 0); return VXR_OK;
        case VXCKA_PIN_ROLE_ID: attrPutULong(attr, nrv_roleToUserType(record.role_id)); return VXR_OK;
        default: return nrv_formatReadCertAttr(ctx, handle, record, maximum, attr);
    }
}

VxResult nrv_formatCACertAttrMD(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr) {
    Buffer certificate;
    VX_TRY(nrv_MSROOTS_GetCert(ctx, handle, certificate));
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_CERTIFICATE); return VXR_OK;
        case CKA_PRIVATE:
        case CKA_CERTIFICATE_TYPE:
        case CKA_TRUSTED:
        case CKA_JAVA_MIDP_SECURITY_DOMAIN:
        case CKA_MODIFIABLE:
        case VXCKA_IDENTRUS_IDENTITY_KEY:
        case VXCKA_IDENTRUS_UTILITY_KEY:
        case VXCKA_CERTIFICATE_ARCHIVED:
        case VXCKA_DEVICE_OBJECT: attrPutULong(attr, 0); return VXR_OK;
        case CKA_VALUE_LEN: attrPutULong(attr, static_cast<uint32_t>(certificate.size())); return VXR_OK;
        case CKA_CERTIFICATE_CATEGORY: attrPutULong(attr, kCertCategoryAuthority); return VXR_OK;
        case VXCKA_PIN_ROLE_ID:
        case VXCKA_DESTROYABLE: attrPutULong(attr, 1); return VXR_OK;
        default: break;
    }
    bool known = false;
    VX_TRY(nrv_certificateAttr(certificate.view(), attr, known));
    if (!known) attrPutValue(attr, {});
    return VXR_OK;
}

VxResult nrv_formatGetObjectSize(NrvContext& ctx, NrvObjectHandle handle, uint32_t& size) {
    // the log module as traces have always spelt it
    LogScope log("nrv_FormaFiles", __func__, {logHex("handle", valueOf(handle))});
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    switch (classOf(handle)) {
        case ObjectClass::Certificate: {
            uint32_t maximum = 0;
            VX_TRY(log, maxContainersOf(ctx, maximum));
            ContainersInfoRecord record;
            VX_TRY(log, nrv_certRecordOf(ctx, indexOf(handle), maximum, record));
            FileDir mscp;
            FileDir p11;
            VX_TRY(log, nrv_listMscpFiles(ctx, mscp));
            VX_TRY(log, nrv_readFileDir(ctx, kP11Dir, p11));
            const CertFilePlaces places =
                nrv_formatCertHandleToObjIDs(indexOf(handle), usageOf(keySpecOf(handle)), mscp, p11, maximum);
            size = (places.mscp ? mscp[*places.mscp].size : 0U) + (places.p11 ? p11[*places.p11].size : 0U);
            return log.leave(VXR_OK);
        }
        case ObjectClass::RootCertificate: {
            Buffer certificate;
            VX_TRY(log, nrv_MSROOTS_GetCert(ctx, handle, certificate));
            size = static_cast<uint32_t>(certificate.size());
            return log.leave(VXR_OK);
        }
        default: return log.leave(CKR_FUNCTION_FAILED);
    }
}
