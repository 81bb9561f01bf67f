#include "windows/slot_mutex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "TOOL/base/clock.h"
#include "TOOL/base/strings.h"
#include "log/log.h"
#include "windows/object_security.h"

namespace {

constexpr char kLogModule[] = "PKCS11.thread";
constexpr size_t kMaxUniqueReaderName = 252;
constexpr DWORD kWaitRoundMs = 100;

// Only this process's contexts take the mutex, and one of them may hold it while a person types a PIN. Whoever holds
// it for longer is not one of them.
constexpr int64_t kMaxWaitMs = 120 * kMsPerSecond;

// As many characters as the "Global\" of an object's namespace has are left alone.
constexpr size_t kNamespaceLength = 7;

// The locks that the process holds, for the trace.
constinit std::atomic<int> cmSlotLockCounter = 0;

// The descriptor of every slot mutex, made once: it names the process's user, who does not change. Self-relative, and
// so copied whole; one that does not fit is made again for each mutex.
struct PrivateAccess {
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    alignas(SECURITY_DESCRIPTOR_RELATIVE) std::array<BYTE, 512> descriptor{};
};

constinit PrivateAccess privateAccess;

// Null when it cannot be made; a later call tries again.
PSECURITY_DESCRIPTOR keptPrivateSd() {
    BOOL pending = FALSE;
    if (!InitOnceBeginInitialize(&privateAccess.once, 0, &pending, nullptr)) return nullptr;
    if (pending) {
        const SecurityAttributes made = makePrivateSd();
        const DWORD size = made ? GetSecurityDescriptorLength(made.descriptor()) : 0;
        const bool fits = size != 0 && size <= privateAccess.descriptor.size();
        if (fits) std::memcpy(privateAccess.descriptor.data(), made.descriptor(), size);
        InitOnceComplete(&privateAccess.once, fits ? 0 : INIT_ONCE_INIT_FAILED, nullptr);
        if (!fits) return nullptr;
    }
    return privateAccess.descriptor.data();
}

// The mutexes that the process has made, one for each reader, kept until it ends as the system would keep them anyway:
// a context bound later to the same reader takes the handle again instead of asking the system for the mutex. Past the
// table's size a context has a handle of its own.
constexpr size_t kMaxKeptMutexes = 32;

struct KeptMutex {
    PathString name;
    HANDLE handle = nullptr;
};

struct KeptMutexes {
    SRWLOCK lock = SRWLOCK_INIT;
    std::array<KeptMutex, kMaxKeptMutexes> mutexes{};
    size_t count = 0;
};

constinit KeptMutexes kept;

// Under the table's lock.
HANDLE findKept(std::string_view name) {
    const auto mutexes = std::span(kept.mutexes).first(kept.count);
    const auto found = std::ranges::find(mutexes, name, [](const KeptMutex& mutex) { return mutex.name.view(); });
    return found != mutexes.end() ? found->handle : nullptr;
}

HANDLE keptMutex(std::string_view name) {
    AcquireSRWLockShared(&kept.lock);
    HANDLE handle = findKept(name);
    ReleaseSRWLockShared(&kept.lock);
    return handle;
}

// The handle that the mutex of that name goes on with, taken from made when the table keeps it: when two threads made
// it at once, the first one kept. Null when the table is full.
HANDLE keep(const PathString& name, UniqueHandle& made) {
    AcquireSRWLockExclusive(&kept.lock);
    HANDLE handle = findKept(name.view());
    if (handle == nullptr && kept.count < kept.mutexes.size()) {
        handle = made.release();
        kept.mutexes[kept.count++] = {.name = name, .handle = handle};
    }
    ReleaseSRWLockExclusive(&kept.lock);
    return handle;
}

PathString mutexName(std::string_view uniqueReaderName) {
    PathString name;
    if (strPrintf(name, "%ld_", static_cast<long>(GetCurrentProcessId()))) name.appendCut(uniqueReaderName);
    std::ranges::replace(name.room().subspan(kNamespaceLength), '\\', '_');
    return name;
}

// Nobody but this process needs the mutex. Made as the process, it is the same one for every client whom a thread
// impersonates, and no other account can open it; one that another account made first is not taken. The handle is the
// table's, or else a handle of its own in `owned`.
VxResult makeMutex(const LogScope& log, const PathString& name, HANDLE& mutex, UniqueHandle& owned) {
    const ProcessIdentityScope asProcess;
    SECURITY_ATTRIBUTES access{.nLength = sizeof access, .lpSecurityDescriptor = keptPrivateSd()};
    SecurityAttributes madeNow;
    if (access.lpSecurityDescriptor == nullptr) madeNow = makePrivateSd();
    UniqueHandle handle(CreateMutexA(madeNow ? madeNow.get() : &access, FALSE, name.c_str()));
    if (!handle) return GetLastError();
    if (GetLastError() == ERROR_ALREADY_EXISTS && !isOwnedByTrustedAccount(handle.get(), SE_KERNEL_OBJECT)) {
        log.message("Mutex of another user", {logString("mName", name.view())});
        return SCARD_E_SHARING_VIOLATION;
    }
    mutex = keep(name, handle);
    if (mutex == nullptr) {
        mutex = handle.get();
        owned = std::move(handle);
    }
    return VXR_OK;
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
    const PathString name = mutexName(uniqueReaderName);
    HANDLE handle = keptMutex(name.view());
    UniqueHandle owned;
    if (handle == nullptr) VX_TRY(log, makeMutex(log, name, handle, owned));
    mutex.handle = handle;
    mutex.owned = std::move(owned);
    log.add({logString("mName", name.view()), logPtr("token->minidriver_slot_mutex", mutex.handle)});
    return log.leave(VXR_OK);
}

void cmSlotMutexFinal() {
    for (KeptMutex& mutex : std::span(kept.mutexes).first(kept.count)) CloseHandle(mutex.handle);
    kept.mutexes = {};
    kept.count = 0;
}

VxResult cmSlotMutexLock(SlotMutex& mutex) {
    LogScope log(kLogModule, __func__, {}, LogLayer::Token);
    if (!mutex.handle) return log.leave(CKR_ARGUMENTS_BAD);
    const int64_t deadline = tickMs() + kMaxWaitMs;
    DWORD outcome = WaitForSingleObject(mutex.handle, kWaitRoundMs);
    while (outcome == WAIT_TIMEOUT) {
        if (tickMs() >= deadline) return log.fail(SCARD_E_TIMEOUT, "Slot mutex held too long");
        log.message("Sleep+1");
        Sleep(kWaitRoundMs);
        outcome = WaitForSingleObject(mutex.handle, kWaitRoundMs);
    }
    if (outcome == WAIT_ABANDONED) {
        // The wait has made this thread the owner, and the mutex is as good as new.
        log.message("Mutex abandoned; re-create");
        mutex.holds = 0;
    } else if (outcome != WAIT_OBJECT_0) {
        return log.leave(outcome);
    }
    ++mutex.holds;
    log.add({logInt("cmSlotLockCounter", ++cmSlotLockCounter)});
    return log.leave(VXR_OK);
}

VxResult cmSlotMutexUnlock(SlotMutex& mutex) {
    LogScope log(kLogModule, __func__, {}, LogLayer::Token);
    if (!mutex.handle) return log.leave(CKR_ARGUMENTS_BAD);
    if (mutex.holds == 0) return log.leave(ERROR_NOT_OWNER);
    // Counted down first: after the release, the next owner may already be ending this context.
    --mutex.holds;
    if (!ReleaseMutex(mutex.handle)) {
        ++mutex.holds;
        return log.leave(GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_NOT_OWNER);
    }
    log.add({logInt("cmSlotLockCounter", --cmSlotLockCounter)});
    return log.leave(VXR_OK);
}
