#include "support/service.h"

#include <aclapi.h>
#include <wincrypt.h>

#include <array>
#include <stdexcept>

// After wincrypt.h, some of whose macros it must undo.
#include <openssl/x509v3.h>

namespace {

std::string nameSuffix() {
    return "_" + std::to_string(GetCurrentProcessId());
}

// Not through the program's own imports, which may be the ones that were replaced.
template <typename Function>
Function* realFunction(const char* library, const char* name) {
    Function* function = nullptr;
    resolveExport(GetModuleHandleA(library), name, function);
    return function;
}

HANDLE WINAPI openMutex(DWORD access, BOOL inherit, const char* name) {
    static auto* const real = realFunction<decltype(OpenMutexA)>("kernel32", "OpenMutexA");
    return real(access, inherit, testServiceName(name).c_str());
}

HANDLE WINAPI createFile(const char* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD creation,
                         DWORD flags, HANDLE pattern) {
    static auto* const real = realFunction<decltype(CreateFileA)>("kernel32", "CreateFileA");
    return real(testServiceName(name).c_str(), access, share, security, creation, flags, pattern);
}

BOOL WINAPI waitNamedPipe(const char* name, DWORD timeout) {
    static auto* const real = realFunction<decltype(WaitNamedPipeA)>("kernel32", "WaitNamedPipeA");
    return real(testServiceName(name).c_str(), timeout);
}

BOOL WINAPI getTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* out, DWORD room, DWORD* size) {
    static auto* const real = realFunction<decltype(GetTokenInformation)>("advapi32", "GetTokenInformation");
    if (!real(token, kind, out, room, size)) return FALSE;
    if (kind == TokenElevationType) *static_cast<TOKEN_ELEVATION_TYPE*>(out) = TokenElevationTypeLimited;
    return TRUE;
}

std::wstring principalNameOf(const CERT_CONTEXT& context) {
    const BYTE* der = context.pbCertEncoded;
    const Unique<X509*, X509_free> certificate(d2i_X509(nullptr, &der, static_cast<long>(context.cbCertEncoded)));
    const Unique<GENERAL_NAMES*, GENERAL_NAMES_free> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        ASN1_OBJECT* type = nullptr;
        ASN1_TYPE* value = nullptr;
        if (GENERAL_NAME_get0_otherName(sk_GENERAL_NAME_value(names.get(), i), &type, &value) &&
            OBJ_obj2nid(type) == NID_ms_upn) {
            const ASN1_STRING* text = value->value.utf8string;
            return {text->data, text->data + text->length};  // tests keep to ASCII
        }
    }
    return {};
}

DWORD WINAPI certGetNameString(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* detail, wchar_t* out,
                               DWORD room) {
    static auto* const real = realFunction<decltype(CertGetNameStringW)>("crypt32", "CertGetNameStringW");
    if (type != CERT_NAME_UPN_TYPE) return real(context, type, flags, detail, out, room);
    const size_t length = principalNameOf(*context).copy(out, room - 1);
    out[length] = L'\0';
    return static_cast<DWORD>(length + 1);
}

// Wine gives a new object one of its maker's groups for owner. The service's mutexes belong to the system, which it
// runs as.
void giveToTheSystem(const char* mutexName) {
    const UniqueHandle mutex(OpenMutexA(WRITE_OWNER, FALSE, testServiceName(mutexName).c_str()));
    alignas(SID) std::array<uint8_t, SECURITY_MAX_SID_SIZE> system{};
    DWORD size = system.size();
    if (!mutex || !CreateWellKnownSid(WinLocalSystemSid, nullptr, system.data(), &size) ||
        SetSecurityInfo(mutex.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, system.data(), nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error(std::string("cannot give the system ") + mutexName);
    }
}

}  // namespace

std::string testServiceName(const char* name) {
    const std::string given = name;
    const bool ofService =
        given == TestService::kLiveMutex || given == TestService::kClientMutex || given == TestService::kPipe;
    return ofService ? given + nameSuffix() : given;
}

TestService::TestService(HMODULE driver)
    : CompanionService(nameSuffix()),
      openMutex_("OpenMutexA", openMutex, driver),
      createFile_("CreateFileA", createFile, driver),
      waitNamedPipe_("WaitNamedPipeA", waitNamedPipe, driver) {
    giveToTheSystem(kLiveMutex);
    giveToTheSystem(kClientMutex);
}

NotElevated::NotElevated(HMODULE driver) : getTokenInformation_("GetTokenInformation", getTokenInformation, driver) {}

PrincipalNames::PrincipalNames(HMODULE driver) : certGetNameString_("CertGetNameStringW", certGetNameString, driver) {}
