// Which process the library runs in, and on which Windows. What cannot change is looked up once and kept.
#pragma once

#include <cstdint>

#include "TOOL/base/win32.h"

bool isWinlogonProcess();
bool isLogonUiProcess();
bool isLsassProcess();
bool isSvchostProcess();

// The minidriver certification tool expects stricter behaviour than Windows' own providers do.
bool isCertTestProcess();

bool currentProcessIsService();

// Closes the service manager that the service check keeps open; unload.
void serviceCheckFinal();

[[nodiscard]] bool rtlGetVersion(RTL_OSVERSIONINFOW& version);
bool isVistaOrLater();
bool isWin7OrLater();

constexpr bool is64BitBuild() {
    return sizeof(void*) == sizeof(uint64_t);
}

// Added to the access mask of every registry key that is opened.
constexpr REGSAM registryViewFlag() {
    return is64BitBuild() ? KEY_WOW64_64KEY : 0;
}

// The session of the process, whoever its threads impersonate.
uint32_t getSessionId();

// Whether a user would see a message box of this process.
bool isInteractiveSession();
