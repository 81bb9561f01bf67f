// The token layer's lock and its record of each thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "TOOL/base/list.h"
#include "TOOL/base/owner.h"

struct ThreadData;

// The global lock, with a check that no thread takes it twice or releases another's.
void pkcsLock();
void pkcsUnlock();

class [[nodiscard]] PkcsLockScope : Pinned {
public:
    PkcsLockScope() { pkcsLock(); }
    ~PkcsLockScope() { pkcsUnlock(); }
};

// It outlives its thread, which ends under the loader lock and so must not wait for the global one. A later thread
// reclaims it.
struct PkcsThreadRec : ListNode {
    uint32_t threadId = 0;
    const char* contextName = nullptr;         // for the companion service; null means the process-wide name
    std::atomic<ThreadData*> owner = nullptr;  // null once the thread has ended
};

// The calling thread's record, made on first need. Null when memory is short.
PkcsThreadRec* pkcsGetThreadRec();

// Cuts the link between an ending thread and its record.
void pkcsThreadDetach(ThreadData& data);

// Frees every record, when the library is unloaded.
void pkcsThreadFinal();
