// The process-wide, re-entrant lock. It guards the token layer's thread records and handle counter, the crypto policy
// and the companion-service client's state.
#pragma once

#include "TOOL/base/owner.h"

// Process attach and unload.
void vxGlobalLockInit();
void vxGlobalLockFinal();

void vxGlobalLock();
void vxGlobalUnlock();

class [[nodiscard]] GlobalLockScope : Pinned {
public:
    GlobalLockScope() { vxGlobalLock(); }
    ~GlobalLockScope() { vxGlobalUnlock(); }
};
