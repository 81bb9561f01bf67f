#include "windows/process.h"

#include <atomic>
#include <bit>

#include <winsvc.h>
#include <winternl.h>

#include "TOOL/base/buffer.h"
#include "TOOL/base/process_name.h"
#include "TOOL/base/strings.h"
#include "windows/cached_fact.h"
#include "windows/log_module.h"

namespace {

constexpr DWORD kVistaMajorVersion = 6;

// The list of services can grow between asking for its size and reading it.
constexpr int kServiceListAttempts = 4;

bool listActiveServices(SC_HANDLE manager, Buffer& list, DWORD& count) {
    for (int attempt = 0; attempt < kServiceListAttempts; ++attempt) {
        DWORD missing = 0;
        if (EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, list.data(),
                                  list.size(), &missing, &count, nullptr, nullptr)) {
            return true;
        }
        if (GetLastError() != ERROR_MORE_DATA || list.resize(list.size() + missing) != VXR_OK) break;
    }
    return false;
}

using ServiceHandle = Unique<SC_HANDLE, CloseServiceHandle>;

// The service that was last found running in this process, and the service manager that named it, kept open: asking
// after one service is much cheaper than listing them all, and opening the manager costs as much again. The manager
// stays open until the library is unloaded.
struct KnownService {
    SRWLOCK lock = SRWLOCK_INIT;
    SC_HANDLE manager = nullptr;  // under the lock, and so is the name
    PathString name;
};

constinit KnownService knownService;

void rememberService(ServiceHandle manager, std::string_view name) {
    AcquireSRWLockExclusive(&knownService.lock);
    const ServiceHandle previous(std::exchange(knownService.manager, manager.release()));
    if (!knownService.name.assign(name)) knownService.name.clear();
    ReleaseSRWLockExclusive(&knownService.lock);
}

// Whether the service found before still runs in this process; if it does, an active service does.
bool knownServiceRunsHere() {
    AcquireSRWLockShared(&knownService.lock);
    ServiceHandle service;
    if (knownService.manager && !knownService.name.empty()) {
        service.reset(OpenServiceA(knownService.manager, knownService.name.c_str(), SERVICE_QUERY_STATUS));
    }
    ReleaseSRWLockShared(&knownService.lock);
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    return service &&
           QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &size) &&
           status.dwCurrentState != SERVICE_STOPPED && status.dwProcessId == GetCurrentProcessId();
}

uint64_t creationTime(HANDLE process) {
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return 0;
    return std::bit_cast<uint64_t>(created);
}

// The service manager starts the process of every service but its own and the local security authority's, in which it
// finds services running. Any other process whose parent is not the manager hosts none, and that is known without the
// manager's list when the parent is alive, is not the manager's program, and is older than this process: a parent that
// has ended leaves its id to whichever process comes next, and that one is younger. Whatever cannot be told, or is
// refused, leaves the question to the list.
bool startedByAnotherThanTheServiceManager() {
    if (isLsassProcess() || isProcessName("services")) return false;
    decltype(&NtQueryInformationProcess) queryProcess = nullptr;
    PROCESS_BASIC_INFORMATION basic{};
    if (!resolveExport(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess", queryProcess) ||
        queryProcess(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) {
        return false;
    }
    const auto parentId = static_cast<DWORD>(basic.InheritedFromUniqueProcessId);
    if (parentId == 0) return true;  // started by no process at all
    const UniqueHandle parent(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentId));
    if (!parent) return false;
    const uint64_t parentCreated = creationTime(parent.get());
    if (parentCreated == 0 || parentCreated >= creationTime(GetCurrentProcess())) return false;
    PathString image;
    auto size = static_cast<DWORD>(image.room().size());
    if (!QueryFullProcessImageNameA(parent.get(), 0, image.room().data(), &size)) return false;
    const std::string_view path = image.view();
    return !equalsIgnoreCase(path.substr(path.find_last_of('\\') + 1), "services.exe");
}

bool isListedAsService() {
    LogScope log(kWindowsLogModule, "currentProcessIsService");
    if (knownServiceRunsHere()) return true;
    if (startedByAnotherThanTheServiceManager()) return false;
    ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, GENERIC_READ));
    if (!manager) {
        log.message("OpenSCManager failed", {logHex("rv", GetLastError())});
        return false;
    }
    Buffer list;
    DWORD count = 0;
    if (!listActiveServices(manager.get(), list, count)) {
        log.message("EnumServicesStatusEx failed", {logHex("rv", GetLastError())});
        return false;
    }
    const std::span services(reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSA*>(list.data()), count);
    const auto found = std::ranges::find_if(services, [](const ENUM_SERVICE_STATUS_PROCESSA& service) {
        return service.ServiceStatusProcess.dwProcessId == GetCurrentProcessId();
    });
    if (found == services.end()) return false;
    rememberService(std::move(manager), found->lpServiceName != nullptr ? found->lpServiceName : "");
    return true;
}

bool windowsIsAtLeast(DWORD major, DWORD minor) {
    RTL_OSVERSIONINFOW version;
    return rtlGetVersion(version) &&
           std::pair(version.dwMajorVersion, version.dwMinorVersion) >= std::pair(major, minor);
}

bool isOnVisibleWindowStation() {
    PathString name;
    return GetUserObjectInformationA(GetProcessWindowStation(), UOI_NAME, name.room().data(), name.room().size(),
                                     nullptr) &&
           equalsIgnoreCase(name, "WinSta0");
}

}  // namespace

bool isWinlogonProcess() {
    static constinit CachedFact<bool> fact;
    return fact.get([] { return isProcessName("winlogon"); });
}

bool isLogonUiProcess() {
    static constinit CachedFact<bool> fact;
    return fact.get([] { return isProcessName("logonui"); });
}

bool isLsassProcess() {
    static constinit CachedFact<bool> fact;
    return fact.get([] { return isProcessName("lsass"); });
}

bool isSvchostProcess() {
    static constinit CachedFact<bool> fact;
    return fact.get([] { return isProcessName("svchost"); });
}

bool isCertTestProcess() {
    enum class Answer : uint8_t { Unknown, No, Yes };
    static constinit std::atomic<Answer> answer = Answer::Unknown;
    if (answer == Answer::Unknown) {
        answer = isProcessName("cmck") || isProcessName("cmck_simuse") ? Answer::Yes : Answer::No;
    }
    return answer == Answer::Yes;
}

// Only "no" is kept: a service can stop while its process lives on. A "yes" is asked again of the service found.
bool currentProcessIsService() {
    static constinit std::atomic<bool> mayBeService = true;
    if (mayBeService) mayBeService = isListedAsService();
    return mayBeService;
}

void serviceCheckFinal() {
    rememberService(ServiceHandle(), {});
}

bool rtlGetVersion(RTL_OSVERSIONINFOW& version) {
    version = {.dwOSVersionInfoSize = sizeof version};
    LONG(WINAPI * getVersion)(RTL_OSVERSIONINFOW*) = nullptr;
    return resolveExport(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion", getVersion) && getVersion(&version) == 0;
}

bool isVistaOrLater() {
    static constinit CachedFact<bool> fact;
    return fact.get([] { return windowsIsAtLeast(kVistaMajorVersion, 0); });
}

bool isWin7OrLater() {
    static constinit CachedFact<bool> fact;
    return fact.get([] { return windowsIsAtLeast(kVistaMajorVersion, 1); });
}

uint32_t getSessionId() {
    static constinit CachedFact<uint32_t> fact;
    return fact.get([]() -> uint32_t {
        DWORD session = 0;
        return ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : GetSystemMetrics(SM_REMOTESESSION);
    });
}

bool isInteractiveSession() {
    if (isWinlogonProcess() || isLogonUiProcess()) return false;
    if (getSessionId() != 0) return true;
    return !isVistaOrLater() && isOnVisibleWindowStation();
}
