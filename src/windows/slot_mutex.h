// The lock that keeps two contexts of one process from talking to the same reader at once. Each operation gives 0, a
// Win32 error, or CKR_ARGUMENTS_BAD when the lock has not been created.
#pragma once

#include <atomic>
#include <string_view>

#include "TOOL/base/result.h"
#include "TOOL/base/win32.h"

// The process's record of one reader's lock, shared by every context of that reader.
struct SlotLock;

// One context's hold on the lock. At its end it gives up what it still holds, so that no other context waits for ever.
struct SlotMutex : Pinned {
    SlotMutex() = default;
    ~SlotMutex();

    SlotLock* lock = nullptr;
    std::atomic<int> holds = 0;  // locks taken through this context
};

// Contexts with the same name share the lock, which lives until the library is unloaded. A name of more than 252
// characters gives CKR_ARGUMENTS_BAD.
[[nodiscard]] VxResult cmSlotMutexCreate(SlotMutex& mutex, std::string_view uniqueReaderName);

// The thread that holds the lock may take it again, and each lock needs its unlock; another thread waits for two
// minutes at most, then gets SCARD_E_TIMEOUT. The lock of a thread that has ended is taken over. Neither call asks
// the system for anything while nobody else wants the lock.
[[nodiscard]] VxResult cmSlotMutexLock(SlotMutex& mutex);

// ERROR_NOT_OWNER, and nothing changes, when the calling thread does not hold the lock through this context.
VxResult cmSlotMutexUnlock(SlotMutex& mutex);

// At thread detach: what the ending thread still holds goes to the next that takes it.
void cmSlotMutexThreadDetach();

// At the library's unload, once no context is left.
void cmSlotMutexFinal();
