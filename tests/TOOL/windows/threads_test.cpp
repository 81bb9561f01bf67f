#include <algorithm>
#include <future>
#include <thread>

#include "TOOL/base/thread_data.h"
#include "support/attach.h"
#include "support/child_process.h"
#include "support/patch.h"
#include "windows/handle_registry.h"
#include "windows/pkcs_thread.h"
#include "windows/slot_mutex.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

#include <gmock/gmock.h>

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

// Takes and releases a reader's lock as another context on another thread.
std::future<void> visit(const std::string& reader) {
    return std::async(std::launch::async, [reader] {
        SlotMutex mutex;
        EXPECT_EQ(cmSlotMutexCreate(mutex, reader), VXR_OK);
        EXPECT_EQ(cmSlotMutexLock(mutex), VXR_OK);
        EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
    });
}

bool isHeldBack(const std::future<void>& visitor) {
    return visitor.wait_for(250ms) == std::future_status::timeout;
}

// The backslashes of a name become underscores, so these two are one reader.
TEST_F(SlotMutexes, NamesOfAtMost252CharactersWithoutBackslashes) {
    SlotMutex mutex;
    EXPECT_EQ(cmSlotMutexCreate(mutex, std::string(253, 'r')), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(cmSlotMutexLock(mutex), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(cmSlotMutexUnlock(mutex), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(cmSlotMutexCreate(mutex, std::string(252, 'r')), VXR_OK);

    ASSERT_EQ(cmSlotMutexCreate(mutex, "Named\\0\\1"), VXR_OK);
    ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
    const std::future<void> waiting = visit("Named_0_1");
    EXPECT_TRUE(isHeldBack(waiting));
    EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
    waiting.wait();
}

TEST_F(SlotMutexes, HoldsBackTheSameReaderUntilItsOwnerEnds) {
    std::future<void> waiting;
    {
        SlotMutex mutex;
        ASSERT_EQ(cmSlotMutexCreate(mutex, "Held 0"), VXR_OK);
        ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
        visit("Held 1").wait();
        waiting = visit("Held 0");
        EXPECT_TRUE(isHeldBack(waiting));
    }
    waiting.wait();
}

// As a system mutex would: the thread that holds the lock takes it again through any context of the reader, each lock
// needs its unlock, and nobody else gives it up.
TEST_F(SlotMutexes, TheHolderTakesItAgainAndOnlyTheHolderGivesItUp) {
    SlotMutex mutex;
    SlotMutex other;
    SlotMutex idle;
    for (SlotMutex* context : {&mutex, &other, &idle}) ASSERT_EQ(cmSlotMutexCreate(*context, "Again"), VXR_OK);
    ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
    ASSERT_EQ(cmSlotMutexLock(other), VXR_OK);
    ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
    EXPECT_EQ(cmSlotMutexUnlock(idle), VxResult{ERROR_NOT_OWNER});
    std::async(std::launch::async, [&] { EXPECT_EQ(cmSlotMutexUnlock(mutex), VxResult{ERROR_NOT_OWNER}); }).wait();
    EXPECT_EQ(mutex.holds, 2);

    const std::future<void> waiting = visit("Again");
    EXPECT_EQ(cmSlotMutexUnlock(other), VXR_OK);
    EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
    EXPECT_TRUE(isHeldBack(waiting));
    EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
    EXPECT_EQ(cmSlotMutexUnlock(mutex), VxResult{ERROR_NOT_OWNER});
    waiting.wait();
}

int systemCalls = 0;

template <typename Function>
Function* kernel32(const char* name) {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

HANDLE WINAPI countedOpenMutex(DWORD access, BOOL inherit, const char* name) {
    ++systemCalls;
    return kernel32<decltype(OpenMutexA)>("OpenMutexA")(access, inherit, name);
}

BOOL WINAPI countedRelease(HANDLE mutex) {
    ++systemCalls;
    return kernel32<decltype(ReleaseMutex)>("ReleaseMutex")(mutex);
}

DWORD WINAPI countedWait(HANDLE object, DWORD ms) {
    ++systemCalls;
    return kernel32<decltype(WaitForSingleObject)>("WaitForSingleObject")(object, ms);
}

BOOL WINAPI countedSleep(CONDITION_VARIABLE* condition, SRWLOCK* lock, DWORD ms, ULONG flags) {
    ++systemCalls;
    return kernel32<decltype(SleepConditionVariableSRW)>("SleepConditionVariableSRW")(condition, lock, ms, flags);
}

void WINAPI countedPause(DWORD ms) {
    ++systemCalls;
    kernel32<decltype(Sleep)>("Sleep")(ms);
}

HANDLE WINAPI countedOpenThread(DWORD access, BOOL inherit, DWORD id) {
    ++systemCalls;
    return kernel32<decltype(OpenThread)>("OpenThread")(access, inherit, id);
}

BOOL WINAPI countedThreadTimes(HANDLE thread, FILETIME* created, FILETIME* ended, FILETIME* kernel, FILETIME* user) {
    ++systemCalls;
    return kernel32<decltype(GetThreadTimes)>("GetThreadTimes")(thread, created, ended, kernel, user);
}

// What a lock that nobody else wants could ask the system for: an object, a wait, a handle, the time a thread was made
// (which a thread asks for at its first lock only).
TEST_F(SlotMutexes, NobodyElseWantingItAsksTheSystemForNothing) {
    SlotMutex first;
    ASSERT_EQ(cmSlotMutexCreate(first, "Quiet"), VXR_OK);
    ASSERT_EQ(cmSlotMutexLock(first), VXR_OK);
    ASSERT_EQ(cmSlotMutexUnlock(first), VXR_OK);
    systemCalls = 0;
    {
        const ImportPatch mutex("OpenMutexA", countedOpenMutex);
        const ImportPatch release("ReleaseMutex", countedRelease);
        const ImportPatch wait("WaitForSingleObject", countedWait);
        const ImportPatch sleep("SleepConditionVariableSRW", countedSleep);
        const ImportPatch pause("Sleep", countedPause);
        const ImportPatch open("OpenThread", countedOpenThread);
        const ImportPatch times("GetThreadTimes", countedThreadTimes);
        for (int round = 0; round < 3; ++round) {
            SlotMutex again;
            ASSERT_EQ(cmSlotMutexCreate(again, "Quiet"), VXR_OK);
            ASSERT_EQ(cmSlotMutexLock(again), VXR_OK);
            ASSERT_EQ(cmSlotMutexLock(first), VXR_OK);
            EXPECT_EQ(cmSlotMutexUnlock(first), VXR_OK);
            EXPECT_EQ(cmSlotMutexUnlock(again), VXR_OK);
        }
    }
    EXPECT_EQ(systemCalls, 0);
}

// A minute passes at every look at the clock.
BOOL WINAPI hurriedCounter(LARGE_INTEGER* counter) {
    static auto* const real = kernel32<decltype(QueryPerformanceCounter)>("QueryPerformanceCounter");
    static LONGLONG skipped = 0;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    skipped += 60 * frequency.QuadPart;
    const BOOL read = real(counter);
    counter->QuadPart += skipped;
    return read;
}

enum class Ending { ThroughDetach, Unseen, Terminated };

DWORD lastHolderId = 0;

DWORD WINAPI holdForEver(void* context) {
    auto& mutex = *static_cast<SlotMutex*>(context);
    EXPECT_EQ(cmSlotMutexLock(mutex), VXR_OK);
    EXPECT_EQ(cmSlotMutexLock(mutex), VXR_OK);
    Sleep(INFINITE);
    return 0;
}

// A thread that holds the lock twice through `mutex` and ends: its DLL detach runs, it ends unseen by the library (as
// the loader lets a program's own threads end), or another thread terminates it. The handle of a terminated one is
// kept open, so that it is an ended thread that the system still knows.
UniqueHandle endHolding(SlotMutex& mutex, Ending ending) {
    if (ending == Ending::Terminated) {
        UniqueHandle thread(CreateThread(nullptr, 0, holdForEver, &mutex, 0, nullptr));
        while (mutex.holds < 2) Sleep(1);
        EXPECT_TRUE(TerminateThread(thread.get(), 0));
        EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
        return thread;
    }
    std::thread([&] {
        EXPECT_EQ(cmSlotMutexLock(mutex), VXR_OK);
        EXPECT_EQ(cmSlotMutexLock(mutex), VXR_OK);
        lastHolderId = GetCurrentThreadId();
        if (ending == Ending::ThroughDetach) DllMain(GetModuleHandleW(nullptr), DLL_THREAD_DETACH, nullptr);
    }).join();
    return {};
}

// The next to lock takes the lock over, held once: one unlock frees it. A detach gives the lock up at once; a thread
// that ended unseen is found out by a waiter, after a round.
TEST_F(SlotMutexes, AnEndedHolderIsTakenOverAndHeldExactlyOnce) {
    for (const Ending ending : {Ending::ThroughDetach, Ending::Unseen, Ending::Terminated}) {
        SCOPED_TRACE(static_cast<int>(ending));
        const std::string reader = "Ended " + std::to_string(static_cast<int>(ending));
        SlotMutex mutex;
        ASSERT_EQ(cmSlotMutexCreate(mutex, reader), VXR_OK);
        const UniqueHandle ended = endHolding(mutex, ending);
        systemCalls = 0;
        {
            const ImportPatch sleep("SleepConditionVariableSRW", countedSleep);
            ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
        }
        if (ending == Ending::ThroughDetach) EXPECT_EQ(systemCalls, 0);
        EXPECT_EQ(mutex.holds, 1);
        const std::future<void> waiting = visit(reader);
        EXPECT_TRUE(isHeldBack(waiting));
        EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
        waiting.wait();
    }
}

// The system gives the id of an ended thread to a later one, which is not the holder: it takes the lock over, at once.
TEST_F(SlotMutexes, ANewThreadWithTheIdOfAnEndedHolderTakesItOver) {
    SlotMutex mutex;
    ASSERT_EQ(cmSlotMutexCreate(mutex, "Reused"), VXR_OK);
    const UniqueHandle unseen = endHolding(mutex, Ending::Unseen);
    const DWORD holder = lastHolderId;
    const ImportPatch clock("QueryPerformanceCounter", hurriedCounter);  // a wait would end within a second
    for (int thread = 0; thread < 5000; ++thread) {
        bool reused = false;
        std::thread([&] {
            if (GetCurrentThreadId() != holder) return;
            reused = true;
            EXPECT_EQ(cmSlotMutexLock(mutex), VXR_OK);
            EXPECT_EQ(mutex.holds, 1);
            EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
            EXPECT_EQ(cmSlotMutexUnlock(mutex), VxResult{ERROR_NOT_OWNER});
        }).join();
        if (reused) return;
    }
    GTEST_SKIP() << "the system gave no thread the id again";
}

// Nor does a live thread that the system gave an ended holder's id keep the lock from others.
TEST_F(SlotMutexes, AnEndedHoldersIdGivenToALiveThreadKeepsNobodyOut) {
    SlotMutex mutex;
    ASSERT_EQ(cmSlotMutexCreate(mutex, "Reused and alive"), VXR_OK);
    endHolding(mutex, Ending::Unseen);
    const DWORD holder = lastHolderId;
    for (int attempt = 0; attempt < 5000; ++attempt) {
        std::promise<bool> started;
        std::promise<void> done;
        std::thread other([&] {
            started.set_value(GetCurrentThreadId() == holder);
            done.get_future().wait();
        });
        const bool reused = started.get_future().get();
        if (reused) {
            const ImportPatch clock("QueryPerformanceCounter", hurriedCounter);  // a wait would end within a second
            EXPECT_EQ(cmSlotMutexLock(mutex), VXR_OK);
            EXPECT_EQ(mutex.holds, 1);
            EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
        }
        done.set_value();
        other.join();
        if (reused) return;
    }
    GTEST_SKIP() << "the system gave no thread the id again";
}

HANDLE WINAPI openThreadWithoutQuery(DWORD access, BOOL inherit, DWORD id) {
    if ((access & THREAD_QUERY_LIMITED_INFORMATION) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return kernel32<decltype(OpenThread)>("OpenThread")(access, inherit, id);
}

// A holder that the system still knows, and lets a waiter wait for but not ask when it was made, is found out as ended.
TEST_F(SlotMutexes, AnEndedHolderThatMayOnlyBeWaitedForIsTakenOver) {
    SlotMutex mutex;
    ASSERT_EQ(cmSlotMutexCreate(mutex, "Only waited for"), VXR_OK);
    const UniqueHandle ended = endHolding(mutex, Ending::Terminated);
    const ImportPatch open("OpenThread", openThreadWithoutQuery);
    const ImportPatch clock("QueryPerformanceCounter", hurriedCounter);  // a wait would end within a second
    EXPECT_EQ(cmSlotMutexLock(mutex), VXR_OK);
    EXPECT_EQ(mutex.holds, 1);
    EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
}

// A live holder is never taken from, however long it holds: it only ever keeps its waiters waiting, until they give up.
TEST_F(SlotMutexes, ALiveHolderIsNeverTakenFrom) {
    SlotMutex mutex;
    ASSERT_EQ(cmSlotMutexCreate(mutex, "Alive"), VXR_OK);
    ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
    const std::future<void> waiting = visit("Alive");
    EXPECT_EQ(waiting.wait_for(450ms), std::future_status::timeout);
    EXPECT_EQ(mutex.holds, 1);
    EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
    waiting.wait();
}

// Whoever holds the lock for good stops nobody else for good: the wait ends, and the call fails.
TEST_F(SlotMutexes, AWaitForALockThatIsNeverReleasedEnds) {
    std::promise<void> done;
    SlotMutex holder;
    ASSERT_EQ(cmSlotMutexCreate(holder, "Kept"), VXR_OK);
    std::thread owner([&] {
        EXPECT_EQ(cmSlotMutexLock(holder), VXR_OK);
        done.get_future().wait();
        EXPECT_EQ(cmSlotMutexUnlock(holder), VXR_OK);
    });
    SlotMutex waiter;
    ASSERT_EQ(cmSlotMutexCreate(waiter, "Kept"), VXR_OK);
    {
        const ImportPatch clock("QueryPerformanceCounter", hurriedCounter);
        while (cmSlotMutexLock(waiter) == VXR_OK) ASSERT_EQ(cmSlotMutexUnlock(waiter), VXR_OK);
        EXPECT_EQ(cmSlotMutexLock(waiter), VxResult(SCARD_E_TIMEOUT));
    }
    EXPECT_EQ(waiter.holds, 0);
    done.set_value();
    owner.join();
    EXPECT_EQ(cmSlotMutexLock(waiter), VXR_OK);
    EXPECT_EQ(cmSlotMutexUnlock(waiter), VXR_OK);
}

TEST_F(SlotMutexes, TheUnloadFreesTheLocksAndALaterLoadMakesThemAgain) {
    if (!inNewProcess()) return;
    {
        SlotMutex mutex;
        ASSERT_EQ(cmSlotMutexCreate(mutex, "Unloaded reader"), VXR_OK);
        ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
        EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
    }
    detachDriver();
    attachDriver();
    SlotMutex mutex;
    ASSERT_EQ(cmSlotMutexCreate(mutex, "Unloaded reader"), VXR_OK);
    ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
    const std::future<void> waiting = visit("Unloaded reader");
    EXPECT_TRUE(isHeldBack(waiting));
    EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
    waiting.wait();
}

// As with a system mutex, a lock given up while someone waits for it goes to that waiter, and not to a thread that asks
// for it a moment later: a context that makes call after call on the reader keeps nobody out.
TEST_F(SlotMutexes, AHolderThatTakesItStraightBackLetsTheWaiterInFirst) {
    SlotMutex busy;
    ASSERT_EQ(cmSlotMutexCreate(busy, "Busy"), VXR_OK);
    ASSERT_EQ(cmSlotMutexLock(busy), VXR_OK);
    const std::future<void> waiting = visit("Busy");
    ASSERT_TRUE(isHeldBack(waiting));
    EXPECT_EQ(cmSlotMutexUnlock(busy), VXR_OK);
    EXPECT_EQ(cmSlotMutexLock(busy), VXR_OK);
    EXPECT_EQ(waiting.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(cmSlotMutexUnlock(busy), VXR_OK);
    waiting.wait();
}

}  // namespace
