/*
 * Checks what the driver learns of its surroundings: its folders, the Windows version, the name
 * and session of its process, whether that process hosts a service, and how system libraries and
 * the smart-card functions are loaded. Import patches and FakeExports supply the answers of
 * Windows, and a patch has to outlive the question that it answers. The service tests share
 * globals: serviceProcessId is the process that the faked list names, queriedProcessId the one
 * that the query of a single service names, and the counters tell how often the list was handed
 * over.
 */
#include "TOOL/windows/fake_windows.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/sandbox.h"
#include "windows/folders.h"
#include "windows/process.h"
#include "windows/system_library.h"
#include "windows/winscard_api.h"

#include <winsvc.h>
#include <winternl.h>

#include <set>

namespace {

namespace fs = std::filesystem;

// The folders, the Windows version, whether the process is a service and the smart-card library are facts of the
// process, learnt once. A test that shows how one is learnt runs in a new process.

TEST(Folders, TempDirIsCreatedAndKept) {
    if (!inNewProcess()) return;
    const fs::path configured = sandboxFolder() / "elsewhere";
    // The value ends in a backslash, which must neither be doubled in the log folder's path nor
    // come back with the temporary folder's.
    setRegistryString(HKEY_LOCAL_MACHINE, kGeneralKey, "TempDir", configured.string() + "\\");
    attachDriver();
    PathString path;
    ASSERT_TRUE(getLogDir(path));
    EXPECT_EQ(path.view(), (configured / "Vexor.log").string());
    EXPECT_TRUE(fs::is_directory(path.view()));

    // With the value gone, the folder can only come from what the process remembers.
    deleteRegistryValue(HKEY_LOCAL_MACHINE, kGeneralKey, "TempDir");
    ASSERT_TRUE(getTempDir(path));
    EXPECT_EQ(path.view(), configured.string());
}

TEST(Folders, OverlongTempDirGivesWayToThatOfWindows) {
    if (!inNewProcess()) return;
    // At 303 characters the path is longer than MAX_PATH, 260, so the setting is passed over.
    setRegistryString(HKEY_LOCAL_MACHINE, kGeneralKey, "TempDir", "C:\\" + std::string(300, 'x'));
    PathString path;
    ASSERT_TRUE(getTempDir(path));
    EXPECT_STRCASEEQ(path.c_str(), "C:\\Windows\\Temp");
}

TEST(Folders, InstallationAndItsCompanionService) {
    if (!inNewProcess()) return;
    attachDriver();
    const std::string key = "SOFTWARE\\Quillon\\Authentication";
    WidePathString platform;
    EXPECT_EQ(getKvlPlatformPath(platform), DWORD{ERROR_FILE_NOT_FOUND});
    // These 253 characters would fit into MAX_PATH, 260, by themselves, but not with the 8 of
    // "\KVL\x64" behind them. Any error will do here.
    setRegistryString(HKEY_LOCAL_MACHINE, key, "Path", "C:\\" + std::string(250, 'x'));
    EXPECT_NE(getKvlPlatformPath(platform), 0U);

    const fs::path expected = sandboxFolder() / "KVL" / "x64";
    setRegistryString(HKEY_LOCAL_MACHINE, key, "Path", sandboxFolder().string() + "\\");
    ASSERT_EQ(getKvlPlatformPath(platform), 0U);
    EXPECT_EQ(fs::path(platform.view()), expected);

    fs::create_directories(expected);
    // An empty file is enough, since the service's program is looked for and not read.
    writeBytes(expected / "KVLSRV.exe", {});
    EXPECT_TRUE(isKVLSrvInstalled());
    fs::remove(expected / "KVLSRV.exe");
    // The file is gone, but the answer was learnt at the first call and stays.
    EXPECT_TRUE(isKVLSrvInstalled());
}

TEST(Process, KnowsItsName) {
    // The spellings mix upper and lower case on purpose: the comparison has to ignore it.
    const std::pair<const char*, bool (*)()> processes[] = {{"WinLogon.exe", isWinlogonProcess},
                                                            {"logonui.exe", isLogonUiProcess},
                                                            {"lsass.exe", isLsassProcess},
                                                            {"SVCHOST.EXE", isSvchostProcess}};
    // This checks both ways: in a process that runs under the name the answer must be yes, and
    // elsewhere it must be no.
    for (const auto& [name, isThatProcess] : processes) EXPECT_EQ(isThatProcess(), runningAs(name)) << name;
}

TEST(Process, VistaIsNotWindows7AndItsSessionZeroIsUnseen) {
    if (!inNewProcess()) return;
    FakeExports exports;
    // Vista is 6.0 and Windows 7 is 6.1, so this version has to pass the first check and fail the
    // second.
    exports.set("RtlGetVersion", windowsVersion<6, 0>);
    const auto session = runInSession<0>();
    EXPECT_TRUE(isVistaOrLater());
    EXPECT_FALSE(isWin7OrLater());
    // From Vista on, session 0 is kept for services, so the session number alone settles the
    // answer.
    EXPECT_FALSE(isInteractiveSession());
}

TEST(Process, BeforeVistaTheVisibleWindowStationIsInteractive) {
    if (!inNewProcess()) return;
    FakeExports exports;
    // Version 5.2 comes before Vista, when a user could still work in session 0. The number tells
    // nothing there, and the visible window station decides.
    exports.set("RtlGetVersion", windowsVersion<5, 2>);
    const auto session = runInSession<0>();
    EXPECT_FALSE(isVistaOrLater());
    EXPECT_TRUE(isInteractiveSession());
}

DWORD serviceProcessId;

BOOL WINAPI listTwoServices(SC_HANDLE, SC_ENUM_TYPE, DWORD, DWORD, BYTE* list, DWORD size, DWORD* missing, DWORD* count,
                            DWORD*, const char*) {
    ENUM_SERVICE_STATUS_PROCESSA services[2] = {};
    // The id stands in the second entry, so the caller has to look past the first.
    services[1].ServiceStatusProcess.dwProcessId = serviceProcessId;
    *missing = sizeof services;
    // A call with too little room fails with ERROR_MORE_DATA and the size that it needs, as the
    // real function does. The caller is expected to come back with a larger buffer.
    SetLastError(ERROR_MORE_DATA);
    if (size < sizeof services) return FALSE;
    memcpy(list, services, sizeof services);
    *count = 2;
    return TRUE;
}

// The service manager's list is asked only of a process that the manager may have started. This one's parent, the test
// program, passes for the manager's program.
BOOL WINAPI nameTheServiceManager(HANDLE, DWORD, char* name, DWORD* size) {
    constexpr std::string_view kManager = "C:\\windows\\system32\\services.exe";
    // A buffer of exactly the name's length is refused too, because the terminator needs one more
    // character. The size reported below leaves the terminator out.
    if (*size <= kManager.size()) return FALSE;
    *std::ranges::copy(kManager, name).out = '\0';
    *size = static_cast<DWORD>(kManager.size());
    return TRUE;
}

// While an object of this class lives, each process whose image name is asked passes for
// services.exe, since the replacement does not look at the handle.
class StartedByTheServiceManager {
    ImportPatch imageName_{"QueryFullProcessImageNameA", nameTheServiceManager};
};

TEST(Process, IsAServiceUntilItIsNoLongerListed) {
    if (!inNewProcess()) return;
    const StartedByTheServiceManager parent;
    const ImportPatch patch("EnumServicesStatusExA", listTwoServices);
    serviceProcessId = GetCurrentProcessId();
    EXPECT_TRUE(currentProcessIsService());
    // The list now names process 0 in place of this one, so the next answer is no.
    serviceProcessId = 0;
    EXPECT_FALSE(currentProcessIsService());
    // Listed once more, the process is still no service: a yes is checked again at the next call,
    // but a no is final.
    serviceProcessId = GetCurrentProcessId();
    EXPECT_FALSE(currentProcessIsService());
}

// A service of Wine's own, which the driver may open; what it answers of its process is this test's.
char hostedService[] = "RpcSs";
int listings = 0;
DWORD queriedProcessId;

BOOL WINAPI listHostedService(SC_HANDLE, SC_ENUM_TYPE, DWORD, DWORD, BYTE* list, DWORD size, DWORD* missing,
                              DWORD* count, DWORD*, const char*) {
    ENUM_SERVICE_STATUS_PROCESSA service = {.lpServiceName = hostedService};
    service.ServiceStatusProcess = {.dwCurrentState = SERVICE_RUNNING, .dwProcessId = serviceProcessId};
    *missing = sizeof service;
    SetLastError(ERROR_MORE_DATA);
    if (size < sizeof service) return FALSE;
    memcpy(list, &service, sizeof service);
    *count = 1;
    // Counted only when the list is handed over. A question that takes two calls, one for the size
    // and one for the data, counts once.
    ++listings;
    return TRUE;
}

// Answers from an id of its own, so that a test can let the query of the one service and the full
// list disagree.
BOOL WINAPI queryHostedService(SC_HANDLE, SC_STATUS_TYPE, BYTE* status, DWORD size, DWORD* needed) {
    *needed = sizeof(SERVICE_STATUS_PROCESS);
    if (size < *needed) return FALSE;
    *reinterpret_cast<SERVICE_STATUS_PROCESS*>(status) = {.dwCurrentState = SERVICE_RUNNING,
                                                          .dwProcessId = queriedProcessId};
    return TRUE;
}

TEST(Process, AsksAfterTheServiceFoundBeforeListingThemAll) {
    if (!inNewProcess()) return;
    const StartedByTheServiceManager parent;
    const ImportPatch list("EnumServicesStatusExA", listHostedService);
    const ImportPatch query("QueryServiceStatusEx", queryHostedService);
    serviceProcessId = queriedProcessId = GetCurrentProcessId();
    // The first call finds the service in the list. The next two ask after that service alone,
    // which leaves the count at 1.
    for (int call = 0; call < 3; ++call) EXPECT_TRUE(currentProcessIsService());
    EXPECT_EQ(listings, 1);

    queriedProcessId = 0;  // the service has left the process, which may still host another
    EXPECT_TRUE(currentProcessIsService());
    EXPECT_EQ(listings, 2);
    // Now both sources deny the process: the query fails to confirm the service, the list is
    // fetched a third time, and it holds no entry for the process.
    serviceProcessId = 0;
    EXPECT_FALSE(currentProcessIsService());
    EXPECT_EQ(listings, 3);
}

int unnamedListings = 0;

// The entries carry no service name, so there is nothing to ask after singly, and each yes costs a
// full listing. That is what the tests count.
BOOL WINAPI listThisProcessUnnamed(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD type, DWORD state, BYTE* list,
                                   DWORD size, DWORD* missing, DWORD* count, DWORD* resume, const char* group) {
    serviceProcessId = GetCurrentProcessId();
    const BOOL listed = listTwoServices(manager, level, type, state, list, size, missing, count, resume, group);
    // A successful call adds 1 and a call that only learns the size adds 0.
    unnamedListings += listed;
    return listed;
}

// Lets the replaced functions reach the real GetProcessTimes. It points to a local patch of the
// function that asks, so it holds only until that function returns.
const ImportPatch* processTimesPatch = nullptr;

BOOL WINAPI timesOfAYoungerParent(HANDLE process, FILETIME* created, FILETIME* ended, FILETIME* kernel,
                                  FILETIME* user) {
    // This process is told by its pseudo-handle and keeps its real creation time. Another process
    // is then given the present moment, which is later.
    const BOOL known = processTimesPatch->original<decltype(GetProcessTimes)>()(process, created, ended, kernel, user);
    // The parent's id has gone to a process started after this one.
    if (known && process != GetCurrentProcess()) GetSystemTimeAsFileTime(created);
    return known;
}

// Has to be fetched before FakeExports puts queryWithoutParent in its place, because
// queryWithoutParent calls on it.
decltype(&NtQueryInformationProcess) realQueryProcess = nullptr;

NTSTATUS WINAPI queryWithoutParent(HANDLE process, PROCESSINFOCLASS kind, void* info, ULONG size, ULONG* written) {
    const NTSTATUS status = realQueryProcess(process, kind, info, size, written);
    // This kind of query carries the parent's id, and 0 stands for no parent. Other kinds pass
    // through untouched.
    if (kind == ProcessBasicInformation)
        static_cast<PROCESS_BASIC_INFORMATION*>(info)->InheritedFromUniqueProcessId = 0;
    return status;
}

// Each answers the question while one doubt about the parent stands.
bool askWhenTheParentRunsTheManagersProgram() {
    const StartedByTheServiceManager parent;
    return currentProcessIsService();
}

bool askWhenTheParentRefusesToBeOpened() {
    // A parent that cannot be opened cannot be ruled out as the manager, so the list must be
    // asked. The plus turns the lambda into the plain function pointer that a patch can install.
    const ImportPatch open(
        "OpenProcess", +[](DWORD, BOOL, DWORD) -> HANDLE {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        });
    return currentProcessIsService();
}

bool askWhenTheParentIsYounger() {
    const ImportPatch times("GetProcessTimes", timesOfAYoungerParent);
    processTimesPatch = &times;
    return currentProcessIsService();
}

// Creation times are counted in clock ticks: a process started in the same tick as this one may be younger.
BOOL WINAPI timesOfAParentAsOld(HANDLE, FILETIME* created, FILETIME* ended, FILETIME* kernel, FILETIME* user) {
    // The handle is ignored: whichever process is asked about, the times are those of this one, so
    // parent and child come out equally old.
    return processTimesPatch->original<decltype(GetProcessTimes)>()(GetCurrentProcess(), created, ended, kernel, user);
}

bool askWhenTheParentIsAsOld() {
    const ImportPatch times("GetProcessTimes", timesOfAParentAsOld);
    processTimesPatch = &times;
    return currentProcessIsService();
}

bool askWithoutTheParentsId() {
    FakeExports exports;
    // Without this function the driver cannot learn its parent's id, and that doubt too has to
    // lead to the list.
    exports.hide("NtQueryInformationProcess");
    return currentProcessIsService();
}

// The list names this process a service, as it would a service's process, but the list is asked only while the
// parent could be the service manager.
TEST(Process, IsListedOnlyWhileItsParentMayBeTheServiceManager) {
    if (!inNewProcess()) return;
    const ImportPatch list("EnumServicesStatusExA", listThisProcessUnnamed);
    const std::pair<const char*, bool (*)()> doubts[] = {
        {"runs the manager's program", askWhenTheParentRunsTheManagersProgram},
        {"cannot be opened", askWhenTheParentRefusesToBeOpened},
        {"is younger", askWhenTheParentIsYounger},
        {"is as old", askWhenTheParentIsAsOld},
        {"is not known", askWithoutTheParentsId},
    };
    for (const auto& [doubt, ask] : doubts) {
        const int before = unnamedListings;
        EXPECT_TRUE(ask()) << doubt;
        // Exactly one more listing shows that the yes came from the list, and was not remembered
        // from the doubt before.
        EXPECT_EQ(unnamedListings, before + 1) << doubt;
    }
    // With no doubt standing, the real parent is enough for a no. Had the list been asked, it
    // would have named this process a service.
    const int before = unnamedListings;
    EXPECT_FALSE(currentProcessIsService());  // the test program started it, and is alive
    EXPECT_FALSE(currentProcessIsService());
    EXPECT_EQ(unnamedListings, before);
}

// The service manager starts neither its own process nor the security authority's, and finds services in both.
TEST(Process, TheManagerAndTheSecurityAuthorityAreListedWhoeverStartedThem) {
    for (const char* name : {"lsass.exe", "services.exe"}) {
        if (!runningAs(name)) continue;
        // Nothing disguises the parent here, which is the test program. The process's own name is
        // what gets the list asked.
        const ImportPatch list("EnumServicesStatusExA", listThisProcessUnnamed);
        EXPECT_TRUE(currentProcessIsService()) << name;
        EXPECT_EQ(unnamedListings, 1) << name;
    }
}

TEST(Process, IsNoServiceWithoutAskingWhenNoProcessStartedIt) {
    if (!inNewProcess()) return;
    const ImportPatch list("EnumServicesStatusExA", listThisProcessUnnamed);
    const StartedByTheServiceManager parent;  // were an id of 0 opened, it would pass for the manager
    ASSERT_TRUE(resolveExport(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess", realQueryProcess));
    FakeExports exports;
    exports.set("NtQueryInformationProcess", queryWithoutParent);
    EXPECT_FALSE(currentProcessIsService());
    EXPECT_EQ(unnamedListings, 0);
}

// The managers that the test has seen opened and not yet closed.
std::set<SC_HANDLE> openManagers;
const ImportPatch* managerOpenPatch = nullptr;
const ImportPatch* handleClosePatch = nullptr;

SC_HANDLE WINAPI countedManagerOpen(const char* machine, const char* database, DWORD access) {
    const SC_HANDLE manager = managerOpenPatch->original<decltype(OpenSCManagerA)>()(machine, database, access);
    // A failed open gives no handle to close, so it is not noted.
    if (manager != nullptr) openManagers.insert(manager);
    return manager;
}

BOOL WINAPI countedHandleClose(SC_HANDLE handle) {
    // CloseServiceHandle closes services as well as managers. Erasing a service's handle, which
    // was not noted, changes nothing.
    openManagers.erase(handle);
    return handleClosePatch->original<decltype(CloseServiceHandle)>()(handle);
}

TEST(Process, AnUnloadClosesTheServiceManagerThatTheCheckKept) {
    if (!inNewProcess()) return;
    const StartedByTheServiceManager parent;
    const ImportPatch list("EnumServicesStatusExA", listHostedService);
    const ImportPatch query("QueryServiceStatusEx", queryHostedService);
    const ImportPatch open("OpenSCManagerA", countedManagerOpen);
    const ImportPatch close("CloseServiceHandle", countedHandleClose);
    // The replacements call through these pointers, so both must be set before the driver first
    // opens or closes a manager.
    managerOpenPatch = &open;
    handleClosePatch = &close;
    serviceProcessId = queriedProcessId = GetCurrentProcessId();
    attachDriver();
    EXPECT_TRUE(currentProcessIsService());
    // The first call went by the list and this one asks after the service found, so the unload has
    // to clean up after both ways.
    EXPECT_TRUE(currentProcessIsService());
    detachDriver();
    EXPECT_EQ(openManagers.size(), 0U);
}

TEST(SystemLibrary, NeverSearchesElsewhere) {
    // The planted file is a real library under another name, so that a refusal below cannot come
    // from a file that would not load.
    fs::copy_file(fs::path(systemDirectory().view()) / "version.dll", sandboxFolder() / "planted.dll");
    const ScopeExit restore([before = fs::current_path()] { fs::current_path(before); });
    fs::current_path(sandboxFolder());
    // Proves the trap: a plain load does find the file in the current folder. The driver's own
    // loaders must refuse it, even when the folder is given as ".".
    ASSERT_TRUE(UniqueLibrary(LoadLibraryW(L"planted.dll")));
    EXPECT_FALSE(loadSystemLibrary(L"planted.dll"));
    EXPECT_FALSE(loadLibraryFrom(L".", L"planted.dll"));
}

std::string_view missingExport;

// An export's address is that of its own name.
const void* WINAPI findOwnName(HMODULE, const char* name) {
    return name == missingExport ? nullptr : name;
}

HMODULE WINAPI loadStandIn(const wchar_t* path) {
    // The driver has to ask by full path. Another system library serves in its place because the
    // exports are faked too, and just a valid module handle is needed.
    EXPECT_EQ(fs::path(path), fs::path(systemDirectory().view()) / "winscard.dll");
    return LoadLibraryA("version.dll");
}

TEST(Winscard, IsBoundWholeOrNotAtAll) {
    if (!inNewProcess()) return;
    const ImportPatch loader("LoadLibraryW", loadStandIn);
    const ImportPatch exports("GetProcAddress", findOwnName);
    // Two functions and one data export are left out in turn. Any one of them missing must leave
    // no table at all, not one with a gap.
    for (const char* name : {"SCardEstablishContext", "SCardControl", "g_rgSCardT1Pci"}) {
        missingExport = name;
        EXPECT_FALSE(loadWinscard()) << name;
        EXPECT_EQ(winscard(), nullptr) << name;
    }
    missingExport = {};
    // A failed load is not final: the same process binds the table once every name is found.
    ASSERT_TRUE(loadWinscard());
    // Each address is the text of its own name, so a field bound to the wrong export, such as
    // t0Pci to the T1 one, would show here.
    EXPECT_STREQ(reinterpret_cast<const char*>(winscard()->beginTransaction), "SCardBeginTransaction");
    EXPECT_STREQ(reinterpret_cast<const char*>(winscard()->t0Pci), "g_rgSCardT0Pci");
    EXPECT_STREQ(reinterpret_cast<const char*>(winscard()->t1Pci), "g_rgSCardT1Pci");
}

}  // namespace
