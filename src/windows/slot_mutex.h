// The named mutex that keeps two contexts of one process from talking to the same reader at once. Each operation gives
// 0, a Win32 error, or CKR_ARGUMENTS_BAD when the mutex has not been created.
#pragma once

#include <atomic>
#include <string_view>

#include "TOOL/base/result.h"
#include "TOOL/base/win32.h"

// One context's handle to the mutex. At its end it gives up what it still holds, so that no other context waits for
// ever.
struct SlotMutex : Pinned {
    SlotMutex() = default;
    ~SlotMutex();

    HANDLE handle = nullptr;     // the process's own for the reader, or the one below
    UniqueHandle owned;          // only when the process keeps too many already
    std::atomic<int> holds = 0;  // locks taken through this context
};

// Contexts with the same name share the mutex, and the process's handle to it, which stays open until the library is
// unloaded. A name of more than 252 characters gives CKR_ARGUMENTS_BAD, a mutex of that name that another account has
// made SCARD_E_SHARING_VIOLATION.
[[nodiscard]] VxResult cmSlotMutexCreate(SlotMutex& mutex, std::string_view uniqueReaderName);

// Waits for two minutes at most, then gives SCARD_E_TIMEOUT. The mutex of a thread that has ended is taken over.
[[nodiscard]] VxResult cmSlotMutexLock(SlotMutex& mutex);
VxResult cmSlotMutexUnlock(SlotMutex& mutex);

// At the library's unload, once no context is left.
void cmSlotMutexFinal();
