#include "windows/slot_mutex.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "TOOL/base/clock.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/memory.h"
#include "TOOL/base/strings.h"
#include "log/log.h"
#include "windows/object_security.h"

// Only the contexts of this process share a reader's lock, so it lives in the process's memory: taking and giving it
// up is a few interlocked instructions, and the system is asked for something only by a thread that has to wait.

namespace {

constexpr char kLogModule[] = "PKCS11.thread";
constexpr size_t kMaxUniqueReaderName = 252;
constexpr DWORD kWaitRoundMs = 100;

// Only this process's contexts take the lock, and one of them may hold it while a person types a PIN. Whoever holds
// it for longer is not one of them.
constexpr int64_t kMaxWaitMs = 120 * kMsPerSecond;

// As many characters as the "Global\" of an object's namespace has are left alone.
constexpr size_t kNamespaceLength = 7;

// The locks that the process holds, for the trace.
constinit std::atomic<int> cmSlotLockCounter = 0;

// A thread id alone does not tell a holder apart: the system gives the id of a thread that has ended to a later one.
// The serial does, as no two threads of the process get the same; the time the thread was made tells the system's
// thread of that id apart from the holder.
struct Holder {
    DWORD threadId = 0;
    uint64_t serial = 0;   // 0 while nobody holds the lock
    uint64_t created = 0;  // 0 when the system would not tell

    bool operator==(const Holder&) const = default;
};

constinit std::atomic<uint64_t> lastSerial = 0;
constinit thread_local uint64_t threadSerial = 0;
constinit thread_local uint64_t threadCreated = 0;

uint64_t creationTimeOf(HANDLE thread) {
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!GetThreadTimes(thread, &created, &ended, &kernel, &user)) return 0;
    return std::bit_cast<uint64_t>(created);
}

// The system is asked once a thread, at its first lock.
Holder currentThread() {
    if (threadSerial == 0) {
        threadCreated = creationTimeOf(GetCurrentThread());
        threadSerial = ++lastSerial;
    }
    return {.threadId = GetCurrentThreadId(), .serial = threadSerial, .created = threadCreated};
}

}  // namespace

struct SlotLock {
    PathString name;
    SlotLock* next = nullptr;

    // Over the fields below. Nobody asks the system for anything while holding it, logging included.
    SRWLOCK guard = SRWLOCK_INIT;
    CONDITION_VARIABLE released = CONDITION_VARIABLE_INIT;
    Holder holder;
    int depth = 0;           // the holder's locks
    int waiters = 0;         // threads in waitForTurn
    bool handedOn = false;   // given up while threads waited: one of them takes it, not a thread that comes later
    bool abandoned = false;  // its last holder ended without giving it up
};

namespace {

// Every reader that the process has met, until the library is unloaded.
struct SlotLocks {
    SRWLOCK lock = SRWLOCK_INIT;
    SlotLock* first = nullptr;
};

constinit SlotLocks table;

// Under the table's lock.
SlotLock* findLock(std::string_view name) {
    SlotLock* lock = table.first;
    while (lock != nullptr && lock->name.view() != name) lock = lock->next;
    return lock;
}

// Null when memory is short.
SlotLock* lockNamed(const PathString& name) {
    AcquireSRWLockShared(&table.lock);
    SlotLock* found = findLock(name.view());
    ReleaseSRWLockShared(&table.lock);
    if (found != nullptr) return found;

    Owned<SlotLock> made = makeOwned<SlotLock>();
    if (!made) return nullptr;
    made->name = name;
    AcquireSRWLockExclusive(&table.lock);
    found = findLock(name.view());  // when two threads made it at once, the first one is kept
    if (found == nullptr) {
        made->next = table.first;
        found = table.first = made.release();
    }
    ReleaseSRWLockExclusive(&table.lock);
    return found;
}

PathString lockName(std::string_view uniqueReaderName) {
    PathString name;
    if (strPrintf(name, "%ld_", static_cast<long>(GetCurrentProcessId()))) name.appendCut(uniqueReaderName);
    std::ranges::replace(name.room().subspan(kNamespaceLength), '\\', '_');
    return name;
}

// Under the guard.
bool isTurnOf(const SlotLock& lock, const Holder& self, bool waiting) {
    return lock.holder == self || (lock.holder.serial == 0 && (waiting || !lock.handedOn));
}

// Under the guard: the next to take the lock holds it once, and learns that the last holder ended.
void abandon(SlotLock& lock) {
    lock.holder = {};
    lock.depth = 0;
    lock.abandoned = true;
}

// Asked only of a holder that has kept a waiter for a round. A thread that the system no longer knows has ended, and
// so has one whose object is signalled because a handle to it is still open, and so has the holder when the thread of
// its id was made at another time: the system has given the id to a new thread. A thread that may be waited for but
// not asked when it was made is still found out once it has ended. One that cannot be opened or told apart for another
// reason counts as alive: a lock is never taken from a live holder.
bool hasEnded(const Holder& holder) {
    const ProcessIdentityScope asProcess;  // a client whom the thread impersonates may not open the process's threads
    UniqueHandle thread(OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, holder.threadId));
    if (!thread && GetLastError() == ERROR_ACCESS_DENIED) thread.reset(OpenThread(SYNCHRONIZE, FALSE, holder.threadId));
    if (!thread) return GetLastError() == ERROR_INVALID_PARAMETER;
    if (WaitForSingleObject(thread.get(), 0) == WAIT_OBJECT_0) return true;
    const uint64_t created = creationTimeOf(thread.get());
    return holder.created != 0 && created != 0 && created != holder.created;
}

// Under the guard, which it gives up while it sleeps, logs or asks the system: returns once the lock is free or the
// caller's, or with SCARD_E_TIMEOUT. A thread that comes to a lock handed on to its waiters joins them, and so sleeps
// at least until the next wake-up.
VxResult waitForTurn(const LogScope& log, SlotLock& lock, const Holder& self) {
    if (isTurnOf(lock, self, false)) return VXR_OK;
    const int64_t deadline = tickMs() + kMaxWaitMs;
    VxResult result = VXR_OK;
    ++lock.waiters;
    for (;;) {
        // The holder had the caller's id, which the system gives a thread only once the last one with it has ended.
        if (lock.holder.threadId == self.threadId) {
            abandon(lock);
            break;
        }
        const bool woken = SleepConditionVariableSRW(&lock.released, &lock.guard, kWaitRoundMs, 0);
        if (isTurnOf(lock, self, true)) break;
        if (tickMs() >= deadline) {
            result = SCARD_E_TIMEOUT;
            break;
        }
        if (woken) continue;
        const Holder holder = lock.holder;
        ReleaseSRWLockExclusive(&lock.guard);
        log.message("Sleep+1");
        const bool ended = hasEnded(holder);
        AcquireSRWLockExclusive(&lock.guard);
        if (ended && lock.holder == holder) abandon(lock);
        if (isTurnOf(lock, self, true)) break;
    }
    --lock.waiters;
    return result;
}

}  // namespace

SlotMutex::~SlotMutex() {
    while (holds > 0) {
        if (cmSlotMutexUnlock(*this) != VXR_OK) break;
    }
}

VxResult cmSlotMutexCreate(SlotMutex& mutex, std::string_view uniqueReaderName) {
    LogScope log(kLogModule, __func__, {}, LogLayer::Token);
    log.message("PID", {logInt("pid", GetCurrentProcessId())});
    if (uniqueReaderName.size() > kMaxUniqueReaderName) return log.leave(CKR_ARGUMENTS_BAD);
    const PathString name = lockName(uniqueReaderName);
    SlotLock* lock = lockNamed(name);
    if (lock == nullptr) return log.leave(VXR_NO_MEMORY);
    mutex.lock = lock;
    log.add({logString("mName", name.view()), logPtr("token->minidriver_slot_mutex", lock)});
    return log.leave(VXR_OK);
}

VxResult cmSlotMutexLock(SlotMutex& mutex) {
    LogScope log(kLogModule, __func__, {}, LogLayer::Token);
    SlotLock* lock = mutex.lock;
    if (lock == nullptr) return log.leave(CKR_ARGUMENTS_BAD);
    const Holder self = currentThread();
    AcquireSRWLockExclusive(&lock->guard);
    const VxResult waited = waitForTurn(log, *lock, self);
    const bool tookAbandoned = waited == VXR_OK && lock->abandoned;
    if (waited == VXR_OK) {
        if (lock->holder.serial == 0) lock->holder = self;
        lock->handedOn = false;
        lock->abandoned = false;
        ++lock->depth;
        // Whatever this context held through the thread that ended is gone with it.
        if (tookAbandoned) mutex.holds = 0;
        ++mutex.holds;
    }
    ReleaseSRWLockExclusive(&lock->guard);
    if (waited != VXR_OK) return log.fail(waited, "Slot mutex held too long");
    if (tookAbandoned) log.message("Mutex abandoned; re-create");
    log.add({logInt("cmSlotLockCounter", ++cmSlotLockCounter)});
    return log.leave(VXR_OK);
}

VxResult cmSlotMutexUnlock(SlotMutex& mutex) {
    LogScope log(kLogModule, __func__, {}, LogLayer::Token);
    SlotLock* lock = mutex.lock;
    if (lock == nullptr) return log.leave(CKR_ARGUMENTS_BAD);
    if (mutex.holds == 0) return log.leave(ERROR_NOT_OWNER);
    const Holder self = currentThread();
    AcquireSRWLockExclusive(&lock->guard);
    const bool holding = lock->holder == self;
    if (holding) {
        // Counted down first: once the lock is free, the next holder may already be ending this context.
        --mutex.holds;
        if (--lock->depth == 0) {
            lock->holder = {};
            lock->handedOn = lock->waiters > 0;
            if (lock->handedOn) WakeConditionVariable(&lock->released);
        }
    }
    ReleaseSRWLockExclusive(&lock->guard);
    if (!holding) return log.leave(ERROR_NOT_OWNER);
    log.add({logInt("cmSlotLockCounter", --cmSlotLockCounter)});
    return log.leave(VXR_OK);
}

void cmSlotMutexThreadDetach() {
    if (threadSerial == 0) return;  // the thread never took a lock
    const Holder self = currentThread();
    AcquireSRWLockShared(&table.lock);
    for (SlotLock* lock = table.first; lock != nullptr; lock = lock->next) {
        AcquireSRWLockExclusive(&lock->guard);
        if (lock->holder == self) {
            abandon(*lock);
            lock->handedOn = lock->waiters > 0;
            if (lock->handedOn) WakeConditionVariable(&lock->released);
        }
        ReleaseSRWLockExclusive(&lock->guard);
    }
    ReleaseSRWLockShared(&table.lock);
}

void cmSlotMutexFinal() {
    SlotLock* lock = std::exchange(table.first, nullptr);
    while (lock != nullptr) memDelete(std::exchange(lock, lock->next));
}
