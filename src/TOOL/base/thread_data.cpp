#include "TOOL/base/thread_data.h"

#include "TOOL/base/memory.h"
#include "TOOL/base/win32.h"

namespace {

constinit DWORD slot = TLS_OUT_OF_INDEXES;
constinit ThreadDataDestructor threadDestructor = nullptr;

}  // namespace

void threadDataInit(ThreadDataDestructor destructor) {
    threadDestructor = destructor;
    slot = TlsAlloc();
}

void threadDataRelease() {
    ThreadData* data = tlsGetThreadData();
    if (data == nullptr) return;
    // The destructor may log, so the record stays in the slot until it is done.
    if (threadDestructor != nullptr) threadDestructor(*data);
    TlsSetValue(slot, nullptr);
    memDelete(data);
}

void threadDataFinal() {
    threadDataRelease();
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(std::exchange(slot, TLS_OUT_OF_INDEXES));
    threadDestructor = nullptr;
}

ThreadData* tlsGetThreadData() {
    if (slot == TLS_OUT_OF_INDEXES) return nullptr;
    const LastErrorKeeper keeper;
    return static_cast<ThreadData*>(TlsGetValue(slot));
}

ThreadData* getThreadData() {
    if (ThreadData* data = tlsGetThreadData(); data != nullptr || slot == TLS_OUT_OF_INDEXES) return data;
    const LastErrorKeeper keeper;
    Owned<ThreadData> data = makeOwned<ThreadData>();
    if (!data || !TlsSetValue(slot, data.get())) return nullptr;
    data->threadId = GetCurrentThreadId();
    return data.release();
}
