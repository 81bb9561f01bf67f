#include "service/logon_account.h"

#include "PROPERTY/settings.h"
#include "TOOL/base/errors.h"
#include "TOOL/base/win32.h"
#include "log/log.h"

#include <sddl.h>
#include <wincrypt.h>

namespace {

constexpr char kModule[] = "SingleLogon";

// The arc of the attribute types, which stands for the subject name as a whole.
constexpr char kSubjectOid[] = "2.5.4.";

using CertificateContext = Unique<PCCERT_CONTEXT, CertFreeCertificateContext>;

// Not every failing call sets the last error, and a failure must not read as 0.
DWORD logFailure(const char* text) {
    const DWORD error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_GEN_FAILURE;
    logMessage(text, {logInt("rv", error)});
    return error;
}

VxResult decode(ByteView certificate, CertificateContext& context) {
    context.reset(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate.data(),
                                               static_cast<DWORD>(certificate.size())));
    return context ? VXR_OK : win32ToError(logFailure("CertCreateCertificateContext failed"));
}

VxResult singleLogonRecordInit(SingleLogonRecord& record, std::string_view oid, const CRYPT_DATA_BLOB& data) {
    if (!record.oid.assign(oid)) return CKR_ARGUMENTS_BAD;
    return record.data.assign({data.pbData, data.cbData}) == VXR_OK ? VXR_OK : CKR_HOST_MEMORY;
}

VxResult lookUpAccount(const UserPrincipalName& upn, Buffer& sid) {
    DWORD sidSize = 0;
    DWORD domainLength = 0;
    SID_NAME_USE use = SidTypeUnknown;
    if (!LookupAccountNameW(nullptr, upn.c_str(), nullptr, &sidSize, nullptr, &domainLength, &use) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return logFailure("LookupAccountNameW-1 failed");
    }
    Buffer domain;
    if (sid.resize(sidSize) != VXR_OK || domain.resize(domainLength * sizeof(wchar_t)) != VXR_OK) {
        return ERROR_OUTOFMEMORY;
    }
    auto* domainName = reinterpret_cast<wchar_t*>(domain.data());
    if (!LookupAccountNameW(nullptr, upn.c_str(), sid.data(), &sidSize, domainName, &domainLength, &use)) {
        return logFailure("LookupAccountNameW-2 failed");
    }
    return VXR_OK;
}

}  // namespace

VxResult getCertificateUPN(ByteView certificate, UserPrincipalName& upn) {
    LogScope log(kModule, __func__);
    CertificateContext context;
    VX_TRY(log, decode(certificate, context));

    // Windows cuts a long name silently, and a name cut short may be somebody else's: there is room to see that.
    std::array<wchar_t, kMaxUpnSize + 1> name{};
    SetLastError(ERROR_NOT_FOUND);
    if (CertGetNameStringW(context.get(), CERT_NAME_UPN_TYPE, 0, nullptr, name.data(), name.size()) <= 1) {
        return log.leave(win32ToError(logFailure("CertGetNameStringW failed")));
    }
    if (!upn.assign(name.data())) return log.leave(VXR_BUFFER_TOO_SMALL);
    log.message("CERT_NAME_UPN_TYPE", {logWideString("upn", upn.c_str())});
    return log.leave(VXR_OK);
}

VxResult getSidFromUPN(const UserPrincipalName& upn, SidText& sid) {
    LogScope log(kModule, __func__, {logWideString("upn", upn.c_str())});
    if (upn.empty()) return log.leave(ERROR_INVALID_PARAMETER);
    Buffer account;
    VX_TRY(log, lookUpAccount(upn, account));

    UniqueLocal<char> text;
    if (!ConvertSidToStringSidA(account.data(), text.put())) {
        return log.leave(logFailure("ConvertSidToStringSidA failed"));
    }
    if (!sid.assign(text.get())) return log.leave(ERROR_INSUFFICIENT_BUFFER);
    log.add({logString("sidStr", sid)});
    return log.leave(VXR_OK);
}

VxResult getCertificateExtForSingleLogon(ByteView certificate, SingleLogonRecords& records) {
    LogScope log(kModule, __func__);
    records.clear();
    PropString oids;
    if (vxPropGetStr("SingleLogonOIDs", oids) != VXR_OK || oids.empty()) return log.leave(VXR_OK);

    CertificateContext context;
    VX_TRY(log, decode(certificate, context));
    const CERT_INFO& info = *context->pCertInfo;
    std::array<SingleLogonRecord, kSingleLogonRecordCount> found;
    VX_TRY(log, singleLogonRecordInit(found[0], kSubjectOid, info.Subject));
    const CERT_EXTENSION* altName = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
    if (altName != nullptr && altName->Value.cbData != 0) {
        VX_TRY(log, singleLogonRecordInit(found[1], szOID_SUBJECT_ALT_NAME2, altName->Value));
    }
    for (SingleLogonRecord& record : found) static_cast<void>(records.push(std::move(record)));
    return log.leave(VXR_OK);
}
