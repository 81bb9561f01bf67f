#include "windows/pkcs_thread.h"

#include "TOOL/base/assertion.h"
#include "TOOL/base/global_lock.h"
#include "TOOL/base/memory.h"
#include "TOOL/base/thread_data.h"
#include "TOOL/base/win32.h"
#include "windows/handle_registry.h"

namespace {

constexpr std::string_view kThreadKind = "PkcsThread";

// The global lock guards these three.
constinit DWORD pkcsLockThreadId = 0;
constinit ListNode records;
constinit int totalRecords = 0;

constinit std::atomic<int> attachedRecords = 0;

void pkcsThreadRecFree(PkcsThreadRec& record) {
    // Windows may have given the id to a new thread, whose entry must stay.
    if (handleLookup(kThreadKind, record.threadId) == &record) handleUnregister(kThreadKind, record.threadId);
    if (ThreadData* owner = record.owner) pkcsThreadDetach(*owner);
    listRemove(record);
    memDelete(&record);
    --totalRecords;
}

void reclaimEndedThreads() {
    if (attachedRecords >= totalRecords * 3 / 4) return;
    for (PkcsThreadRec& record : ListOf<PkcsThreadRec>(records)) {
        if (record.owner == nullptr) pkcsThreadRecFree(record);
    }
}

}  // namespace

void pkcsLock() {
    vxGlobalLock();
    if (KVL_CHECK(pkcsLockThreadId == 0, "pkcsLockThreadId==0")) pkcsLockThreadId = GetCurrentThreadId();
}

void pkcsUnlock() {
    if (KVL_CHECK(pkcsLockThreadId == GetCurrentThreadId(), "pkcsLockThreadId==MPF_CURRENT_THREAD_ID()")) {
        pkcsLockThreadId = 0;
    }
    vxGlobalUnlock();
}

PkcsThreadRec* pkcsGetThreadRec() {
    ThreadData* thread = getThreadData();
    if (thread == nullptr) return nullptr;
    if (thread->pkcsThread != nullptr) return thread->pkcsThread;

    const GlobalLockScope lock;
    reclaimEndedThreads();
    Owned<PkcsThreadRec> record = makeOwned<PkcsThreadRec>();
    if (!record) return nullptr;
    handleUnregister(kThreadKind, thread->threadId);
    if (handleRegister(kThreadKind, thread->threadId, record.get()) != VXR_OK) return nullptr;
    record->threadId = thread->threadId;
    record->owner = thread;
    listInsertBefore(*record, records);
    ++attachedRecords;
    ++totalRecords;
    thread->pkcsThread = record.release();
    return thread->pkcsThread;
}

void pkcsThreadDetach(ThreadData& data) {
    PkcsThreadRec* record = std::exchange(data.pkcsThread, nullptr);
    if (record == nullptr) return;
    --attachedRecords;
    record->owner = nullptr;  // last, because any thread may free the record from here on
}

void pkcsThreadFinal() {
    for (PkcsThreadRec& record : ListOf<PkcsThreadRec>(records)) pkcsThreadRecFree(record);
}
