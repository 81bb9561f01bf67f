#include "TOOL/windows/slot_mutex.h"

#include "TOOL/base/strings.h"
#include "TOOL/windows/free_access.h"
#include "log/log.h"

namespace {

constexpr char kLogModule[] = "PKCS11.thread";
constexpr size_t kMaxUniqueReaderName = 252;
constexpr DWORD kWaitRoundMs = 100;

// As many characters as the "Global\" of an object's namespace has are left alone.
constexpr size_t kNamespaceLength = 7;

// The locks that the process holds, for the trace.
constinit std::atomic<int> cmSlotLockCounter = 0;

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

    log.message("Set free access");
    SecurityAttributes freeAccess = makeFreeAccessSd();
    UniqueHandle handle(CreateMutexA(freeAccess.get(), FALSE, name.c_str()));
    if (!handle) return log.leave(GetLastError());
    mutex.handle = std::move(handle);
    log.add({logString("mName", name.view()), logPtr("token->minidriver_slot_mutex", mutex.handle.get())});
    return log.leave(VXR_OK);
}

VxResult cmSlotMutexLock(SlotMutex& mutex) {
    LogScope log(kLogModule, __func__, {}, LogLayer::Token);
    if (!mutex.handle) return log.leave(CKR_ARGUMENTS_BAD);
    DWORD outcome = WaitForSingleObject(mutex.handle.get(), kWaitRoundMs);
    while (outcome == WAIT_TIMEOUT) {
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
