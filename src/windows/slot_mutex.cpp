#include "windows/slot_mutex.h"

#include <array>
#include <cstring>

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

PathString mutexName(std::string_view uniqueReaderName) {
    PathString name;
    if (strPrintf(name, "%ld_", static_cast<long>(GetCurrentProcessId()))) name.appendCut(uniqueReaderName);
    std::ranges::replace(name.room().subspan(kNamespaceLength), '\\', '_');
    return name;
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

    // Nobody but this process needs the mutex. Made as the process, it is the same one for every client whom a thread
    // impersonates, and no other account can open it; one that another account made first is not taken.
    const ProcessIdentityScope asProcess;
    SECURITY_ATTRIBUTES access{.nLength = sizeof access, .lpSecurityDescriptor = keptPrivateSd()};
    SecurityAttributes madeNow;
    if (access.lpSecurityDescriptor == nullptr) madeNow = makePrivateSd();
    UniqueHandle handle(CreateMutexA(madeNow ? madeNow.get() : &access, FALSE, name.c_str()));
    if (!handle) return log.leave(GetLastError());
    if (GetLastError() == ERROR_ALREADY_EXISTS && !isOwnedByTrustedAccount(handle.get(), SE_KERNEL_OBJECT)) {
        return log.fail(SCARD_E_SHARING_VIOLATION, "Mutex of another user", {logString("mName", name.view())});
    }
    mutex.handle = std::move(handle);
    log.add({logString("mName", name.view()), logPtr("token->minidriver_slot_mutex", mutex.handle.get())});
    return log.leave(VXR_OK);
}

VxResult cmSlotMutexLock(SlotMutex& mutex) {
    LogScope log(kLogModule, __func__, {}, LogLayer::Token);
    if (!mutex.handle) return log.leave(CKR_ARGUMENTS_BAD);
    const int64_t deadline = tickMs() + kMaxWaitMs;
    DWORD outcome = WaitForSingleObject(mutex.handle.get(), kWaitRoundMs);
    while (outcome == WAIT_TIMEOUT) {
        if (tickMs() >= deadline) return log.fail(SCARD_E_TIMEOUT, "Slot mutex held too long");
        log.message("Sleep+1");
        Sleep(kWaitRoundMs);
        outcome = WaitForSingleObject(mutex.handle.get(), kWaitRoundMs);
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
    if (!ReleaseMutex(mutex.handle.get())) {
        ++mutex.holds;
        return log.leave(GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_NOT_OWNER);
    }
    log.add({logInt("cmSlotLockCounter", --cmSlotLockCounter)});
    return log.leave(VXR_OK);
}
