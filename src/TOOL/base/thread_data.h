// The record that the library keeps for each thread, and the thread-local slot that holds it.
#pragma once

#include <array>
#include <cstdint>

struct PkcsThreadRec;
struct PropOverrides;
class PropKeyMemo;
class SrvCallMemo;
class TraceWriter;

// Only its own thread touches it. The layers that fill the pointers release them in the destructor below.
struct ThreadData {
    uint32_t threadId = 0;
    TraceWriter* traceWriter = nullptr;
    bool traceBarred = false;  // no trace file is to be opened for this thread
    PropOverrides* propOverrides = nullptr;
    PropKeyMemo* propKeyMemo = nullptr;  // lives on the stack of the card call in progress
    SrvCallMemo* srvCallMemo = nullptr;  // so does this
    PkcsThreadRec* pkcsThread = nullptr;
    std::array<uint32_t, 4> lastCodes{};  // by LastCode
};

using ThreadDataDestructor = void (*)(ThreadData& data);

// Process attach: allocates the slot.
void threadDataInit(ThreadDataDestructor destructor);

// Thread detach: when the calling thread has a record, runs the destructor on it, frees it and clears the slot.
void threadDataRelease();

// Unload: threadDataRelease, then frees the slot.
void threadDataFinal();

// The calling thread's record, made on first need. Null without the slot or the memory: nothing is recorded then.
// Neither function changes the Windows last-error value.
ThreadData* getThreadData();

// Null also when the thread has not needed a record yet.
ThreadData* tlsGetThreadData();
