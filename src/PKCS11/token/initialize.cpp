#include "PKCS11/token/initialize.h"

#include "Norvane/link/perf.h"
#include "PKCS11/token/crypto_policy.h"
#include "PKCS11/token/token.h"
#include "log/log.h"
#include "windows/exception_guard.h"
#include "windows/module.h"
#include "windows/pkcs_thread.h"
#include "windows/process.h"
#include "windows/remote_session.h"
#include "windows/signature.h"

namespace {

// Which of the maker's providers this library is.
constexpr uint32_t kProviderKind = 2;

constinit uint32_t initializeCount = 0;

// Empty when the value is absent.
PathString readText(HKEY key, const char* name) {
    PathString text;
    auto size = static_cast<DWORD>(text.room().size());
    if (RegGetValueA(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text.room().data(), &size) != ERROR_SUCCESS) return {};
    return text;
}

void logWindowsVersion() {
    constexpr const char* kVersionKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";
    UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ | registryViewFlag(), key.put()) != ERROR_SUCCESS) {
        return;
    }
    logMessage("Windows Version",
               {logString("productName", readText(key.get(), "ProductName")),
                logString("currentVersion", readText(key.get(), "CurrentVersion")),
                logString("csdVersion", readText(key.get(), "CSDVersion")), logInt("win64", is64BitBuild()),
                logInt("process64", is64BitBuild()), logInt("rdp", isRemoteSession())});
}

void loadPerfCounter() {
    UniqueLibrary library = loadPerfCounterDll();
    if (!library) {
        logMessage("Failed to load KVLPerfCounter.dll, error ", {logHex("rv", GetLastError())});
        return;
    }
    void* entry = nullptr;
    if (resolveExport(library.get(), "PerformanceCounter", entry)) (void)library.release();  // loaded for good
    perfCounterEntry = entry;
}

VxResult initialize() {
    LogScope log("PKCS11.main", "C_Initialize", {logPtr("pInitArgs", uintptr_t{0}), logInt("provider", kProviderKind)},
                 LogLayer::Token);
    logModuleVersion();

    const PkcsLockScope lock;
    if (++initializeCount > 1) return log.leave(VXR_OK);
    log.message("Serial", {logInt("newSerial", initializeCount)});
    pinModule();
    loadPerfCounter();
    cryptoPolicyInit();
    tokensInitialize();
    return log.leave(VXR_OK);
}

}  // namespace

VxResult C_Initialize() {
    return guardEntry("C_InitializeMD", initialize);
}

void logModuleVersion() {
    if (logGetLevel() > 0) return;
    logMessage("Vexor Version", {logString("moduleVersion", moduleVersionText())});
    logWindowsVersion();
}
