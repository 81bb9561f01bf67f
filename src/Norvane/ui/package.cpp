#include "Norvane/ui/pin_dialog.h"
#include "log/log.h"
#include "windows/cached_fact.h"
#include "windows/process.h"
#include "windows/system_library.h"

namespace {

constexpr const char* kModule = "nrv_ui";

using GetPackageName = LONG(WINAPI*)(UINT32* length, wchar_t* name);

constinit CachedFact<bool> packaged;
constinit CachedFact<bool> win7OrLess;

void logPackageName(const LogScope& log, GetPackageName getName, UINT32 length) {
    auto* name = static_cast<wchar_t*>(memAlloc(length * sizeof(wchar_t)));
    if (name == nullptr) return log.message("Error allocating memory");
    if (getName(&length, name) == ERROR_SUCCESS) log.message("fullName", {logWideString("fullName", name)});
    memFreeZero(name);
}

// Only Windows 8 and later have packages; the call is looked up because older ones lack it.
bool askPackaged() {
    LogScope log(kModule, "isUWP");
    if (nrv_uiIsWin7OrLess()) {
        log.message("Win7 and less no Store");
        return false;
    }
    const UniqueLibrary kernel = loadSystemLibrary(L"kernel32.dll");
    GetPackageName getName = nullptr;
    if (!kernel || !resolveExport(kernel.get(), "GetCurrentPackageFullName", getName)) return false;
    UINT32 length = 0;
    const LONG answer = getName(&length, nullptr);
    bool isPackaged = true;
    if (answer == ERROR_INSUFFICIENT_BUFFER) {
        logPackageName(log, getName, length);
    } else if (answer == APPMODEL_ERROR_NO_PACKAGE) {
        log.message("Process has no package identity");
        isPackaged = false;
    } else {
        log.message("Error in GetCurrentPackageFullName", {logHex("rc", answer)});
    }
    log.add({logInt("isUWP", isPackaged)});
    return isPackaged;
}

bool askWin7OrLess() {
    RTL_OSVERSIONINFOW version = {};
    return rtlGetVersion(version) && version.dwMajorVersion == 6 && version.dwMinorVersion < 2;
}

}  // namespace

bool isUWP() {
    return packaged.get(askPackaged);
}

bool nrv_uiIsWin7OrLess() {
    return win7OrLess.get(askWin7OrLess);
}
