// Libraries are loaded by full path only, so that nothing on the host's search path can stand in for them.
#pragma once

#include "TOOL/base/fixed_string.h"
#include "TOOL/base/win32.h"

WidePathString systemDirectory();

// Empty, with the last error set, when it fails or `folder` is not a full path.
UniqueLibrary loadLibraryFrom(WidePathString folder, const wchar_t* fileName);

// The same for a file of the system directory, such as L"bcrypt.dll".
UniqueLibrary loadSystemLibrary(const wchar_t* fileName);

// For a library whose functions stay bound for the life of the process.
inline void keepLoaded(UniqueLibrary& library) {
    static_cast<void>(library.release());
}
