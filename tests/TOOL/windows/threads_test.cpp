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

#include <gmock/gmock.h>

#include <aclapi.h>
#include <sddl.h>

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

int creations = 0;
const ImportPatch* creationPatch = nullptr;

HANDLE WINAPI countedCreation(SECURITY_ATTRIBUTES* access, BOOL owned, const char* name) {
    ++creations;
    return creationPatch->original<decltype(CreateMutexA)>()(access, owned, name);
}

// A bind makes a context, and so a slot mutex, each time: the process asks the system for each reader's only once.
// Past the readers that it keeps, a context makes its own handle, which holds back the others as well.
TEST_F(SlotMutexes, EachReadersMutexIsMadeOnceAndStillHoldsBack) {
    const ImportPatch patch("CreateMutexA", countedCreation);
    creationPatch = &patch;
    creations = 0;
    for (int reader = 0; reader < 40; ++reader) {
        SlotMutex first;
        SlotMutex again;
        const std::string name = "Kept " + std::to_string(reader);
        ASSERT_EQ(cmSlotMutexCreate(first, name), VXR_OK);
        ASSERT_EQ(cmSlotMutexCreate(again, name), VXR_OK);
        EXPECT_EQ(again.handle == first.handle, !first.owned) << name;
    }
    EXPECT_GE(creations, 40);
    EXPECT_LT(creations, 80);

    for (const auto& [name, other] : {std::pair{"Kept 0", "Kept 1"}, std::pair{"Kept 39", "Kept 38"}}) {
        std::future<void> waiting;
        {
            SlotMutex mutex;
            ASSERT_EQ(cmSlotMutexCreate(mutex, name), VXR_OK);
            ASSERT_EQ(cmSlotMutexLock(mutex), VXR_OK);
            visit(other).wait();
            waiting = visit(name);
            EXPECT_EQ(waiting.wait_for(250ms), std::future_status::timeout) << name;
            EXPECT_EQ(cmSlotMutexUnlock(mutex), VXR_OK);
        }
        waiting.wait();
    }
}

TEST_F(SlotMutexes, TheUnloadClosesThoseThatTheProcessKept) {
    if (!inNewProcess()) return;
    const std::string name = std::to_string(GetCurrentProcessId()) + "_Unloaded reader";
    {
        SlotMutex mutex;
        ASSERT_EQ(cmSlotMutexCreate(mutex, "Unloaded reader"), VXR_OK);
    }
    EXPECT_TRUE(UniqueHandle(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str())));
    detachDriver();
    EXPECT_FALSE(UniqueHandle(OpenMutexA(SYNCHRONIZE, FALSE, name.c_str())));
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

// A minute passes at every look at the clock.
BOOL WINAPI hurriedCounter(LARGE_INTEGER* counter) {
    static auto* const real = reinterpret_cast<decltype(&QueryPerformanceCounter)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryPerformanceCounter")));
    static LONGLONG skipped = 0;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    skipped += 60 * frequency.QuadPart;
    const BOOL read = real(counter);
    counter->QuadPart += skipped;
    return read;
}

// Whoever holds the mutex for good, another context's thread or any program that could open it, stops nobody else
// for good: the wait ends, and the call fails.
TEST_F(SlotMutexes, AWaitForAMutexThatIsNeverReleasedEnds) {
    std::promise<void> done;
    SlotMutex holder;
    ASSERT_EQ(cmSlotMutexCreate(holder, "Reader 0"), VXR_OK);
    std::thread owner([&] {
        EXPECT_EQ(cmSlotMutexLock(holder), VXR_OK);
        done.get_future().wait();
        EXPECT_EQ(cmSlotMutexUnlock(holder), VXR_OK);
    });
    SlotMutex waiter;
    ASSERT_EQ(cmSlotMutexCreate(waiter, "Reader 0"), VXR_OK);
    {
        const ImportPatch clock("QueryPerformanceCounter", hurriedCounter);
        while (cmSlotMutexLock(waiter) == VXR_OK) ASSERT_EQ(cmSlotMutexUnlock(waiter), VXR_OK);
        EXPECT_EQ(cmSlotMutexLock(waiter), VxResult(SCARD_E_TIMEOUT));
    }
    done.set_value();
    owner.join();
    EXPECT_EQ(cmSlotMutexLock(waiter), VXR_OK);
    EXPECT_EQ(cmSlotMutexUnlock(waiter), VXR_OK);
}

std::string accessListOf(HANDLE object) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                              &descriptor),
              ERROR_SUCCESS);
    char* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    const std::string list = text != nullptr ? text : "";
    LocalFree(text);
    LocalFree(descriptor);
    return list;
}

std::string mutexName(const std::string& reader) {
    return std::to_string(GetCurrentProcessId()) + "_" + reader;
}

TEST_F(SlotMutexes, OnlyTheProcessesAccountTheSystemAndTheAdministratorsMayOpenIt) {
    SlotMutex mutex;
    ASSERT_EQ(cmSlotMutexCreate(mutex, "Reader 0"), VXR_OK);
    const std::string list = accessListOf(mutex.handle);
    EXPECT_THAT(list, testing::HasSubstr(";;;SY)"));
    EXPECT_THAT(list, testing::Not(testing::HasSubstr(";WD)")));
    EXPECT_THAT(list, testing::Not(testing::HasSubstr(";AC)")));
}

int conversions = 0;
const ImportPatch* conversionPatch = nullptr;

BOOL WINAPI countedConversion(const char* text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, ULONG* size) {
    ++conversions;
    return conversionPatch->original<decltype(ConvertStringSecurityDescriptorToSecurityDescriptorA)>()(
        text, revision, descriptor, size);
}

// The process's user does not change, so neither does the list that names it.
TEST_F(SlotMutexes, EachGetsTheListOfTheFirstWithoutMakingItAgain) {
    SlotMutex first;
    ASSERT_EQ(cmSlotMutexCreate(first, "Reader 0"), VXR_OK);
    const ImportPatch patch("ConvertStringSecurityDescriptorToSecurityDescriptorA", countedConversion);
    conversionPatch = &patch;
    conversions = 0;
    for (const char* reader : {"Reader 1", "Reader 2"}) {
        SlotMutex mutex;
        ASSERT_EQ(cmSlotMutexCreate(mutex, reader), VXR_OK);
        EXPECT_EQ(accessListOf(mutex.handle), accessListOf(first.handle)) << reader;
    }
    EXPECT_EQ(conversions, 0);
}

// Wine gives every object the user that made it.
DWORD WINAPI ownedByAnotherUser(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID* owner, PSID*, PACL*, PACL*,
                                PSECURITY_DESCRIPTOR* descriptor) {
    PSECURITY_DESCRIPTOR made = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorA("O:S-1-5-21-1004336348-1177238915-682003330-1001", 1, &made,
                                                         nullptr);
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(made, owner, &defaulted);
    *descriptor = made;
    return ERROR_SUCCESS;
}

// Process ids and reader names are no secret: another user may make the mutex first, and then hold it.
TEST_F(SlotMutexes, OneThatAnotherAccountMadeIsNotTaken) {
    const UniqueHandle squatted(CreateMutexA(nullptr, FALSE, mutexName("Squatted reader").c_str()));
    ASSERT_TRUE(squatted);
    {
        const ImportPatch owner("GetSecurityInfo", ownedByAnotherUser);
        SlotMutex mutex;
        EXPECT_EQ(cmSlotMutexCreate(mutex, "Squatted reader"), VxResult(SCARD_E_SHARING_VIOLATION));
        EXPECT_EQ(cmSlotMutexCreate(mutex, "Reader 1"), VXR_OK);
    }
}

}  // namespace
