#include "TOOL/base/global_lock.h"

#include "TOOL/base/win32.h"

namespace {

CRITICAL_SECTION globalLock;

}  // namespace

void vxGlobalLockInit() {
    InitializeCriticalSection(&globalLock);
}

void vxGlobalLockFinal() {
    DeleteCriticalSection(&globalLock);
}

void vxGlobalLock() {
    EnterCriticalSection(&globalLock);
}

void vxGlobalUnlock() {
    LeaveCriticalSection(&globalLock);
}
