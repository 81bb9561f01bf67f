#include <algorithm>
#include <future>
#include <thread>

#include "TOOL/base/thread_data.h"
#include "TOOL/windows/handle_registry.h"
#include "TOOL/windows/pkcs_thread.h"
#include "TOOL/windows/slot_mutex.h"
#include "support/attach.h"

namespace {

using namespace std::chrono_literals;
using HandleRegistry = AttachedTest;
using ThreadRecords = AttachedTest;
using SlotMutexes = AttachedTest;

TEST_F(HandleRegistry, KeepsTheFirstObjectOfEachKindAndNumber) {
    int first = 0;
    int second = 0;
    const std::string reader = "nrv_" + std::string(258, 'r');
    EXPECT_EQ(handleRegister(reader + "1", 7, &first), VXR_OK);
    EXPECT_EQ(handleRegister(reader + "1", 7, &second), VXR_EXISTS);
    EXPECT_EQ(handleRegister(reader + "2", 7, &second), VXR_OK);
    EXPECT_EQ(handleLookup(reader + "1", 7), &first);
    EXPECT_EQ(handleLookup(reader + "1", 8), nullptr);

    handleUnregister(reader + "1", 7);
    EXPECT_EQ(handleLookup(reader + "1", 7), nullptr);
    EXPECT_EQ(handleLookup(reader + "2", 7), &second);
}

TEST_F(HandleRegistry, NewNumbersCountUpAndSkipThoseInUse) {
    // The sequence begins 38, 7719, 21238.
    int object = 0;
    ASSERT_EQ(handleRegister(kPkcsHandleKind, 7719 << 16 | 2, &object), VXR_OK);
    EXPECT_EQ(handleNewNumber(), 38U << 16 | 1);
    EXPECT_EQ(handleNewNumber(), 21238U << 16 | 3);
}

TEST_F(ThreadRecords, EndedThreadsAreReclaimedAndLiveOnesKept) {
    PkcsThreadRec* own = pkcsGetThreadRec();
    std::vector<DWORD> ids;
    for (int i = 0; i < 20; ++i) {
        std::thread([&] {
            EXPECT_NE(pkcsGetThreadRec(), own);
            EXPECT_EQ(handleLookup("PkcsThread", GetCurrentThreadId()), pkcsGetThreadRec());
            threadDataRelease();  // as the loader has the DLL do
            if (std::ranges::count(ids, GetCurrentThreadId()) == 0) ids.push_back(GetCurrentThreadId());
        }).join();
    }
    EXPECT_LE(std::ranges::count_if(ids, [](DWORD id) { return handleLookup("PkcsThread", id) != nullptr; }), 2);
    EXPECT_EQ(pkcsGetThreadRec(), own);
    EXPECT_EQ(handleLookup("PkcsThread", GetCurrentThreadId()), own);
}

// Takes and releases a reader's mutex as another context on another thread.
std::future<void> visit(const std::string& reader) {
    return std::async(std::launch::async, [reader] {
        SlotMutex mutex;
        EXPECT_EQ(cmSlotMutexCreate(mutex, reader), VXR_OK);
        EXPECT_EQ(cmSlotMutexLock(mutex), VXR_OK);
        EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
    });
}

TEST_F(SlotMutexes, NameCarriesTheProcessAndNoBackslash) {
    SlotMutex mutex;
    EXPECT_EQ(cmSlotMutexCreate(mutex, std::string(253, 'r')), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(cmSlotMutexLock(mutex), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(cmSlotMutexUnlock(mutex), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(cmSlotMutexCreate(mutex, std::string(252, 'r')), VXR_OK);

    ASSERT_EQ(cmSlotMutexCreate(mutex, "Reader\\0\\1"), VXR_OK);
    const std::string name = std::to_string(GetCurrentProcessId()) + "_Reader_0_1";
    EXPECT_TRUE(UniqueHandle(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str())));
    EXPECT_EQ(cmSlotMutexUnlock(mutex), VxResult{ERROR_NOT_OWNER});
}

TEST_F(SlotMutexes, HoldsBackTheSameReaderUntilItsOwnerEnds) {
    std::future<void> waiting;
    {
        SlotMutex mutex;
        ASSERT_EQ(cmSlotMutexCreate(mutex, "Reader 0"), VXR_OK);
        ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
        visit("Reader 1").wait();
        waiting = visit("Reader 0");
        EXPECT_EQ(waiting.wait_for(350ms), std::future_status::timeout);
    }
    waiting.wait();
}

TEST_F(SlotMutexes, AnAbandonedMutexIsHeldExactlyOnce) {
    SlotMutex mutex;
    ASSERT_EQ(cmSlotMutexCreate(mutex, "Reader 0"), VXR_OK);
    std::thread([&] { EXPECT_EQ(cmSlotMutexLock(mutex), VXR_OK); }).join();
    ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
    const std::future<void> waiting = visit("Reader 0");
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
    waiting.wait();
}

}  // namespace
