// The one way in to the Windows headers, so that every file sees them configured alike.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "TOOL/base/owner.h"

// A kernel object's handle. Pass what CreateFile returned through fileHandle.
using UniqueHandle = Unique<HANDLE, CloseHandle>;
using UniqueLibrary = Unique<HMODULE, FreeLibrary>;
using UniqueRegKey = Unique<HKEY, RegCloseKey>;
template <typename T>
using UniqueLocal = Unique<T*, LocalFree>;

inline UniqueHandle fileHandle(HANDLE handle) {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Holds a critical section until the end of the scope.
class [[nodiscard]] CriticalScope : Pinned {
public:
    explicit CriticalScope(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~CriticalScope() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION& section_;
};

// Puts the thread's last-error value back at the end of the scope.
class [[nodiscard]] LastErrorKeeper : Pinned {
public:
    LastErrorKeeper() = default;
    ~LastErrorKeeper() { SetLastError(saved_); }

private:
    DWORD saved_ = GetLastError();
};

// Binds a typed pointer to a library's export; false when there is no such export.
template <typename Pointer>
bool resolveExport(HMODULE library, const char* name, Pointer& out) {
    out = reinterpret_cast<Pointer>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return out != nullptr;
}
