// Libraries are loaded by full path only, so that nothing on the host's search path can stand in for them.
#pragma once

#include "TOOL/base/win32.h"

// Loads a file of the system directory, such as L"bcrypt.dll". Empty, with the last error set, when that fails. What
// stays bound for the life of the process is release()d: a static owner would need a destructor.
UniqueLibrary loadSystemLibrary(const wchar_t* fileName);
