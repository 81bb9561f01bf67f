#include "support/service.h"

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
      waitNamedPipe_("WaitNamedPipeA", waitNamedPipe, driver) {}

NotElevated::NotElevated(HMODULE driver) : getTokenInformation_("GetTokenInformation", getTokenInformation, driver) {}
