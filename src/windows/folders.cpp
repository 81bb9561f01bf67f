#include "windows/folders.h"

#include "TOOL/base/text_encoding.h"
#include "windows/cached_fact.h"
#include "windows/free_access.h"
#include "windows/log_module.h"
#include "windows/path.h"
#include "windows/process.h"
#include "windows/registry.h"
#include "windows/shared_file.h"

namespace {

constexpr char kInstallKey[] = "SOFTWARE\\QUILLON\\AUTHENTICATION";
constexpr std::wstring_view kPlatformFolder = is64BitBuild() ? L"x64" : L"x32";

constinit PathString tempDir;

WidePathString windowsTempDir() {
    WidePathString path;
    const UINT length = GetWindowsDirectoryW(path.room().data(), path.room().size());
    return length != 0 && length < path.room().size() && appendPath(path, L"Temp") ? path : WidePathString();
}

void prepareTempDir() {
    WidePathString path = readMachinePath(kGeneralKey, L"TempDir");
    if (path.empty()) path = windowsTempDir();
    path.truncate(path.view().find_last_not_of(L"\\/") + 1);
    if (!path.empty() && utf16ToAnsi(path, tempDir)) CreateDirectoryA(tempDir.c_str(), makeFreeAccessSd().get());
}

bool findCompanionProgram(const LogScope& log) {
    WidePathString path;
    if (getKvlPlatformPath(path) != ERROR_SUCCESS || !appendPath(path, L"KVLSRV.exe")) return false;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        log.message("FindFirstFileW failed with", {logHex("dwErr", GetLastError())});
        return false;
    }
    FindClose(search);
    return true;
}

}  // namespace

bool getTempDir(PathString& path) {
    static constinit INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    runOnce(once, prepareTempDir);
    path = tempDir;
    return !path.empty();
}

bool getLogDir(PathString& path) {
    return getTempDir(path) && appendPath(path, "Vexor.log") && createSharedFolder(path);
}

uint32_t getKvlInstallPath(InstallPaths& paths) {
    LogScope log(kWindowsLogModule, __func__);
    UniqueRegKey key;
    if (const LSTATUS rv = openRegistryKey(HKEY_LOCAL_MACHINE, kInstallKey, key); rv != ERROR_SUCCESS) {
        return log.fail(rv, "RegOpenKeyEx(HKEY_LOCAL_MACHINE\\SOFTWARE\\QUILLON\\AUTHENTICATION) error",
                        {logHex("rv", rv)});
    }
    InstallPaths found;
    if (const LSTATUS rv = readRegistryPath(key, L"Path", found.install); rv != ERROR_SUCCESS) {
        return log.fail(rv, "RegQueryValueExW(Path) error", {logHex("rv", rv)});
    }
    found.general = found.install;
    if (!appendPath(found.general, L"KVL")) return log.leave(ERROR_FILENAME_EXCED_RANGE);
    found.platform = found.general;
    if (!appendPath(found.platform, kPlatformFolder)) return log.leave(ERROR_FILENAME_EXCED_RANGE);

    paths = found;
    log.add({logWideString("authneticatioinPath", paths.install.c_str()),
             logWideString("generalKVLPath", paths.general.c_str()),
             logWideString("platformKVLPath", paths.platform.c_str())});
    return log.leave(ERROR_SUCCESS);
}

uint32_t getKvlPlatformPath(WidePathString& path) {
    InstallPaths paths;
    VX_TRY(getKvlInstallPath(paths));
    path = paths.platform;
    return ERROR_SUCCESS;
}

bool isKVLSrvInstalled() {
    static constinit CachedFact<bool> fact;
    const LogScope log(kWindowsLogModule, __func__);
    const bool cached = fact.known();
    const bool installed = fact.get([&] { return findCompanionProgram(log); });
    if (cached) log.message("isKVLSrvInstalled cached", {logInt("retVal", installed)});
    return installed;
}
