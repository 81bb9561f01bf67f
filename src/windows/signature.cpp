#include "windows/signature.h"

#include <softpub.h>

#include "TOOL/base/process_name.h"
#include "TOOL/base/strings.h"
#include "generated/build_keys.h"
#include "windows/crash_report.h"
#include "windows/event_log.h"
#include "windows/folders.h"
#include "windows/log_module.h"
#include "windows/module.h"
#include "windows/path.h"
#include "windows/process.h"
#include "windows/system_library.h"
#include "windows/trust_request.h"

namespace {

struct TrustApi {
    decltype(&WinVerifyTrust) verify = nullptr;
    decltype(&WTHelperProvDataFromStateData) dataOfState = nullptr;
    decltype(&WTHelperGetProvSignerFromChain) signerOf = nullptr;
    decltype(&WTHelperGetProvCertFromChain) certificateOf = nullptr;
};

bool bindTrustApi(const LogScope& log, HMODULE library, TrustApi& api) {
    if (library != nullptr) {
        resolveExport(library, "WinVerifyTrust", api.verify);
        resolveExport(library, "WTHelperProvDataFromStateData", api.dataOfState);
        resolveExport(library, "WTHelperGetProvSignerFromChain", api.signerOf);
        resolveExport(library, "WTHelperGetProvCertFromChain", api.certificateOf);
    }
    if (api.verify && api.dataOfState && api.signerOf && api.certificateOf) return true;
    log.message("Failed to load verification function",
                {logPtr("WinVerifyTrust", api.verify), logPtr("WTHelperProvDataFromStateData", api.dataOfState),
                 logPtr("WTHelperGetProvSignerFromChain", api.signerOf),
                 logPtr("WTHelperGetProvCertFromChain", api.certificateOf)});
    return false;
}

// Windows' verdict on one of a file's signatures; index 0 is the primary one.
class Verification : Pinned {
public:
    Verification(const TrustApi& api, const wchar_t* path, DWORD index) : api_(api) {
        file_.pcwszFilePath = path;
        settings_.index = index;
        settings_.query = index == 0 ? SignatureQuery::CountSecondary : SignatureQuery::VerifyByIndex;
        request_.cbStruct = sizeof request_;
        request_.dwUIChoice = WTD_UI_NONE;
        request_.dwUnionChoice = WTD_CHOICE_FILE;
        request_.pFile = &file_;
        request_.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_REVOCATION_CHECK_NONE;
        request_.signatureSettings = &settings_;
        verdict_ = run(WTD_STATEACTION_VERIFY);
    }
    ~Verification() { run(WTD_STATEACTION_CLOSE); }

    LONG verdict() const { return verdict_; }
    DWORD secondaryCount() const { return settings_.secondaryCount; }

    // Null unless the signature is valid.
    CRYPT_PROVIDER_SGNR* signer() const {
        CRYPT_PROVIDER_DATA* data = verdict_ == ERROR_SUCCESS ? api_.dataOfState(request_.hWVTStateData) : nullptr;
        return data ? api_.signerOf(data, 0, FALSE, 0) : nullptr;
    }

private:
    LONG run(DWORD stateAction) {
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        request_.dwStateAction = stateAction;
        return api_.verify(nullptr, &action, &request_);
    }

    const TrustApi& api_;
    WINTRUST_FILE_INFO file_{.cbStruct = sizeof file_};
    SignatureSettings settings_;
    TrustRequest request_{};
    LONG verdict_ = TRUST_E_FAIL;
};

SignatureStatus statusOf(LONG verdict, const wchar_t* path) {
    switch (verdict) {
        case ERROR_SUCCESS: return SignatureStatus::Valid;
        case TRUST_E_NOSIGNATURE: return SignatureStatus::NotSigned;
        case TRUST_E_EXPLICIT_DISTRUST: return SignatureStatus::NotAllowed;
        case TRUST_E_SUBJECT_NOT_TRUSTED: return SignatureStatus::RefusedByUser;
        case CRYPT_E_SECURITY_SETTINGS: return SignatureStatus::BlockedBySettings;
        case CRYPT_E_FILE_ERROR: return pathExists(path) ? SignatureStatus::NotExamined : SignatureStatus::FileMissing;
        default: return SignatureStatus::NotTrusted;
    }
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A name that holds a comma stands in double quotes.
bool namesFormerCompany(std::string_view subject) {
    PathString plain;
    PathString quoted;
    return strPrintf(plain, "CN=%s", kFormerPublisherName) && strPrintf(quoted, "CN=\"%s", kFormerPublisherName) &&
           (contains(subject, plain) || contains(subject, quoted));
}

bool namesSentryBay(std::string_view subject) {
    return contains(subject, "C=GB") &&
           (subject.ends_with("CN=SentryBay Limited") || contains(subject, "CN=SentryBay Limited,"));
}

Signers signersNamedBy(std::string_view subject) {
    Signers signers = Signers::None;
    if (namesFormerCompany(subject)) signers |= Signers::FormerCompany;
    if (contains(subject, "CN=Microsoft")) signers |= Signers::Microsoft;
    if (subject == kPublisherSubject) signers |= Signers::Maker;
    if (namesSentryBay(subject)) signers |= Signers::SentryBay;
    return signers == Signers::None ? Signers::Other : signers;
}

void logSigningTime(const LogScope& log, const FILETIME& time) {
    SYSTEMTIME at;
    PathString text;
    if (FileTimeToSystemTime(&time, &at) && strPrintf(text, "%.2d/%.2d/%.4d at %.2d:%2.d:%.2d", at.wMonth, at.wDay,
                                                      at.wYear, at.wHour, at.wMinute, at.wSecond)) {
        log.message("Signature Date", {logString("szDate", text.view())});
    }
}

void addSigner(const LogScope& log, const TrustApi& api, const Verification& signature, Signers& signers) {
    CRYPT_PROVIDER_SGNR* signer = signature.signer();
    const CRYPT_PROVIDER_CERT* certificate = signer ? api.certificateOf(signer, 0) : nullptr;
    if (certificate == nullptr) return;
    logSigningTime(log, signer->sftVerifyAsOf);
    const UniqueLocal<char> subject = certSubjectName(certificate->pCert);
    signers |= signersNamedBy(subject ? subject.get() : "");
    log.message("Certificate Description", {logString("szCertDesc", subject.get())});
    log.message("SignedBy", {logHex("*signedBy", signers)});
}

void reportBadSignature(const wchar_t* path, SignatureStatus status) {
    LogEvent(EventCategory::User, EventId::SignatureCheckFailed, {}, valueOf(status));
    if (getSessionId() == 0 || isLogonUiProcess() || isWinlogonProcess() || isProcessName("KVLSRV")) return;
    signatureErrorBox(path, status);
    exitAfterFailure();
}

const wchar_t* failureText(SignatureStatus status) {
    switch (status) {
        case SignatureStatus::FileMissing: return L"The file is missing.";
        case SignatureStatus::NotSigned: return L"The file was not signed or had a signature that was not valid.";
        case SignatureStatus::UnknownForm:
            return L"The form specified for the subject is not one supported or known by the specified trust provider.";
        case SignatureStatus::UnknownProvider: return L"Unknown trust provider.";
        case SignatureStatus::NotAllowed:
            return L"The signature hash that represents the subject or the publisher is not allowed by the admin or "
                   L"user.";
        case SignatureStatus::RefusedByUser: return L"The user clicked 'No' when asked to install and run.";
        case SignatureStatus::BlockedBySettings: return L"No signature, publisher or time stamp errors.";
        case SignatureStatus::NotTrusted: return L"General trust failed.";
        case SignatureStatus::NotExamined: return L"Validation test failure.";
        default: return L"Signature validation has failed.";
    }
}

UniqueLibrary loadIfTrusted(WidePathString path, const wchar_t* fileName) {
    if (!isFullPath(path) || !appendPath(path, fileName)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return {};
    }
    // While this handle is open, nobody can change or replace the file between its check and its loading.
    const UniqueHandle file =
        fileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return {};
    SignatureStatus status = SignatureStatus::NotExamined;
    Signers signers = Signers::None;
    if (vxVerifyEmbeddedSignature(path.c_str(), status, signers) != VXR_OK || status != SignatureStatus::Valid ||
        !has(signers, Signers::Microsoft | Signers::Maker)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return UniqueLibrary(LoadLibraryW(path.c_str()));
}

WidePathString moduleFolder() {
    WidePathString path = modulePath();
    path.truncate(path.view().find_last_of(L'\\') + 1);
    return path;
}

WidePathString platformFolder() {
    WidePathString path;
    return getKvlPlatformPath(path) == ERROR_SUCCESS ? path : WidePathString();
}

bool sameFolder(std::wstring_view a, std::wstring_view b) {
    const auto trimmed = [](std::wstring_view path) { return path.substr(0, path.find_last_not_of(L'\\') + 1); };
    a = trimmed(a);
    b = trimmed(b);
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

VxResult vxVerifyEmbeddedSignature(const wchar_t* path, SignatureStatus& status, Signers& signers) {
    LogScope log(kWindowsLogModule, __func__, {logWideString("path", path)});
    status = SignatureStatus::NotExamined;
    signers = Signers::None;
    UniqueLibrary library = loadSystemLibrary(L"Wintrust.dll");
    TrustApi api;
    if (!bindTrustApi(log, library.get(), api)) return log.leave(CKR_FUNCTION_FAILED);
    keepLoaded(library);

    const Verification primary(api, path, 0);
    const DWORD lastError = GetLastError();
    status = statusOf(primary.verdict(), path);
    if (status == SignatureStatus::Valid) {
        addSigner(log, api, primary, signers);
        for (DWORD i = 0; i < primary.secondaryCount(); ++i)
            addSigner(log, api, Verification(api, path, i + 1), signers);
    } else {
        reportBadSignature(path, status);
    }
    log.add({logHex("lStatus", primary.verdict()), logHex("dwLastError", lastError), logInt("*status", status),
             logHex("rv", VXR_OK)});
    return log.leave(VXR_OK);
}

void signatureErrorBox(const wchar_t* path, SignatureStatus status) {
    MessageBoxW(nullptr, failureText(status), path, MB_ICONERROR);
}

UniqueLocal<char> certSubjectName(PCCERT_CONTEXT certificate) {
    DWORD form = CERT_X500_NAME_STR;
    const DWORD size = CertGetNameStringA(certificate, CERT_NAME_RDN_TYPE, 0, &form, nullptr, 0);
    if (size <= 1) return {};
    UniqueLocal<char> subject(static_cast<char*>(LocalAlloc(LPTR, size)));
    if (subject) CertGetNameStringA(certificate, CERT_NAME_RDN_TYPE, 0, &form, subject.get(), size);
    return subject;
}

UniqueLibrary loadPerfCounterDll() {
    static constexpr wchar_t kFileName[] = L"KVLPerfCounter.dll";
    const LogScope log(kWindowsLogModule, __func__);
    // The library itself is most often installed in the system folder, and a look for a file that is missing from a
    // folder can cost a read of the whole folder: one where it was just missing is not looked in again.
    static constexpr WidePathString (*kFolders[])() = {systemDirectory, moduleFolder, platformFolder};
    std::array<WidePathString, std::size(kFolders)> lackingIt;
    size_t lacking = 0;
    for (const auto folderOf : kFolders) {
        const WidePathString folder = folderOf();
        const auto isThatFolder = [&folder](const WidePathString& tried) { return sameFolder(tried, folder); };
        if (std::ranges::any_of(std::span(lackingIt).first(lacking), isThatFolder)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            continue;
        }
        if (UniqueLibrary library = loadIfTrusted(folder, kFileName)) return library;
        if (GetLastError() == ERROR_FILE_NOT_FOUND) lackingIt[lacking++] = folder;
    }
    log.message("LoadLibraryW error", {logWideString("libFullName", kFileName), logHex("rv", GetLastError())});
    return {};
}
