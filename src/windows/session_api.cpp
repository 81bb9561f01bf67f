#include "windows/session_api.h"

#include "windows/cached_fact.h"
#include "windows/log_module.h"
#include "windows/path.h"
#include "windows/process.h"
#include "windows/registry.h"
#include "windows/system_library.h"

namespace {

constexpr wchar_t kCitrixLibrary64[] = L"wfapi64.dll";

constinit SessionQuery citrixQuery;
constinit SessionQuery nativeQuery;

UniqueLibrary loadEitherCitrixLibrary(const WidePathString& folder) {
    UniqueLibrary library = loadLibraryFrom(folder, kCitrixLibrary64);
    return library ? std::move(library) : loadLibraryFrom(folder, L"wfapi.dll");
}

UniqueLibrary loadCitrixFromProgramFiles() {
    WidePathString folder;
    const DWORD size = ExpandEnvironmentStringsW(is64BitBuild() ? L"%ProgramFiles(x86)%" : L"%ProgramFiles%",
                                                 folder.room().data(), folder.room().size());
    if (size == 0 || size > folder.room().size() || !appendPath(folder, L"Citrix\\System32")) return {};
    // Each load would look for the folder again, and on most machines it is not there. A name that did not expand
    // would be looked for in the current folder, which may be anyone's share.
    return isFullPath(folder.view()) && pathExists(folder.c_str()) ? loadEitherCitrixLibrary(folder) : UniqueLibrary();
}

UniqueLibrary loadCitrixFromHdx(const LogScope& log) {
    UniqueRegKey key;
    if (openRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Citrix\\Install\\HDX", key) != ERROR_SUCCESS) {
        log.message("Citrix HDX registry key NOT FOUND");
        return {};
    }
    log.message("Citrix HDX registry key found");
    WidePathString folder;
    if (readRegistryPath(key, L"BinFolder", folder) != ERROR_SUCCESS) return {};
    log.message("bin folder of HDX found");
    return loadLibraryFrom(folder, kCitrixLibrary64);
}

UniqueLibrary loadCitrixLibrary(const LogScope& log) {
    if (UniqueLibrary library = loadCitrixFromProgramFiles()) return library;
    // Both keys lie below one that most machines lack, and then one look answers for both.
    if (UniqueRegKey citrix; openRegistryKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Citrix", citrix) == ERROR_FILE_NOT_FOUND) {
        log.message("Citrix HDX registry key NOT FOUND");
        return {};
    }
    const WidePathString location = readMachinePath("SOFTWARE\\Citrix\\PortICA\\Install", L"Location");
    if (location.empty()) return loadCitrixFromHdx(log);
    log.message("Path for wfapi", {logWideString("path", location.c_str())});
    return loadEitherCitrixLibrary(location);
}

SessionQuery bindQuery(UniqueLibrary library, const char* queryName, const char* freeName) {
    SessionQuery pair;
    if (!library || !resolveExport(library.get(), queryName, pair.query) ||
        !resolveExport(library.get(), freeName, pair.freeAnswer)) {
        return {};
    }
    keepLoaded(library);
    return pair;
}

void bindCitrixQuery() {
    const LogScope log(kWindowsLogModule, "sessionApiLoad");
    citrixQuery = bindQuery(loadCitrixLibrary(log), "WFQuerySessionInformationA", "WFFreeMemory");
    log.message("Citrix", {logInt("use_wfapi", citrixQuery.available())});
}

// Its own record, as the other library's: a failure to load it is told where the libraries are loaded.
void bindNativeQuery() {
    const LogScope log(kWindowsLogModule, "sessionApiLoad");
    UniqueLibrary native = loadSystemLibrary(L"wtsapi32.dll");
    if (!native) log.message("LoadLibraryW failed to load wtsapi32.dll, error ", {logHex("rv", GetLastError())});
    nativeQuery = bindQuery(std::move(native), "WTSQuerySessionInformationA", "WTSFreeMemory");
}

}  // namespace

DWORD SessionQuery::ask(DWORD sessionId, WTS_INFO_CLASS info, Buffer& answer) const {
    if (!available()) return ERROR_PROC_NOT_FOUND;
    char* data = nullptr;
    DWORD size = 0;
    if (!query(WTS_CURRENT_SERVER_HANDLE, sessionId, info, &data, &size)) {
        return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_GEN_FAILURE;
    }
    answer.clear();
    if (data == nullptr) return ERROR_SUCCESS;
    const VxResult copied = answer.assign(asBytes({data, size}));
    freeAnswer(data);
    return copied == VXR_OK ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

const SessionQuery& citrixSessionQuery() {
    static constinit INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    runOnce(once, bindCitrixQuery);
    return citrixQuery;
}

const SessionQuery& nativeSessionQuery() {
    static constinit INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    runOnce(once, bindNativeQuery);
    return nativeQuery;
}

const SessionQuery& chosenSessionQuery() {
    const SessionQuery& citrix = citrixSessionQuery();
    return citrix.available() ? citrix : nativeSessionQuery();
}
