#include "MINIDRIVER/single_logon_link.h"

#include "MINIDRIVER/file_names.h"
#include "MINIDRIVER/md_calls.h"
#include "Norvane/cert_compression.h"
#include "PKCS11/token/token_single_logon.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/text_encoding.h"
#include "log/log.h"
#include "service/logon_account.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "cmCert";

// A certificate file larger than this is no certificate of ours.
constexpr size_t kLargestCertificate = 10240;

// Only the processes of a logon, where the next logon of the same account will look for the PIN.
bool linksSingleLogon() {
    return propIsOn("SingleLogon") && (isLogonUiProcess() || isWinlogonProcess() || isLsassProcess() ||
                                       isSvchostProcess() || currentProcessIsService());
}

// The container's certificate, expanded. VXR_NOT_FOUND for a file too short or too long to hold one.
VxResult readCertificate(Token& token, bool isSignature, ContainerIndex index, Buffer& certificate) {
    FixedString<sizeof "ksc00"> name;
    if (!strPrintf(name, "%s%02x", isSignature ? "ksc" : "kxc", index)) return VXR_BAD_ARGUMENT;
    MdFileInfo info;
    VX_TRY(cmGetFileInfo(token, kMscpDir, name.view(), info));
    if (info.size <= kCompressedHeaderSize || info.size > kLargestCertificate) return VXR_NOT_FOUND;
    Buffer content;
    VX_TRY(content.resize(info.size));
    VX_TRY(cmReadFile(token, kMscpDir, name.view(), content.bytes()));
    if (!isCompressedCert(content.view())) {
        certificate = std::move(content);
        return VXR_OK;
    }
    return nrv_decompressCert(content.view(), certificate);
}

// The PIN goes to the service under the principal name, and under the account's SID when Windows knows the account.
VxResult registerPin(Token& token, const UserPrincipalName& upn, ByteView pin, const SingleLogonRecords& records) {
    FixedString<kMaxUpnSize + 1> user;
    if (!utf16ToAnsi(upn.view(), user)) return VXR_BAD_DATA;
    VX_TRY(tokenSingleLogonSetPin(token, pin, user.view(), records));
    SidText sid;
    if (getSidFromUPN(upn, sid) != VXR_OK) return VXR_OK;
    return tokenSingleLogonSetPin(token, pin, sid.view(), records);
}

}  // namespace

VxResult setSidFromCertificate(Token& token, bool isSignature, ContainerIndex index) {
    LogScope log(kModule, __func__, {logInt("sign", isSignature), logInt("index", index)});
    if (!linksSingleLogon()) return log.leave(VXR_OK);

    Buffer certificate;
    VX_TRY(log, readCertificate(token, isSignature, index, certificate));
    UserPrincipalName upn;
    VX_TRY(log, getCertificateUPN(certificate.view(), upn));
    SingleLogonRecords records;
    if (getCertificateExtForSingleLogon(certificate.view(), records) != VXR_OK) records.clear();

    if (protBufSize(token.login.singleLogonPin) == 0) return log.fail(VXR_NOT_FOUND, "No PIN kept for single logon");
    SingleLogonPin pin;
    VX_TRY(log, protBufRead(token.login.singleLogonPin, pin));
    return log.leave(registerPin(token, upn, pin.view(), records));
}
