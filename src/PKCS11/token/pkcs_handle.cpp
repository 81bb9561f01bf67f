/*
 * Gives out object numbers and keeps a record for each, which sits both in the handle registry,
 * for lookup, and in a linked list. The public functions take the global lock first, and lookup
 * relies on that. A record lives until pkcsHandleFree takes it out of both places and deletes it.
 */
#include "PKCS11/token/pkcs_handle.h"

#include "TOOL/base/assertion.h"
#include "TOOL/base/global_lock.h"
#include "TOOL/base/list.h"
#include "TOOL/base/memory.h"
#include "windows/handle_registry.h"

namespace {

struct HandleRecord : ListNode {
    uint32_t handle = 0;
};

// Guarded by the global lock.
[[clang::no_destroy]] constinit ListNode liveHandles;

HandleRecord* lookup(uint32_t handle) {
    if (handle == 0) return nullptr;
    auto* record = static_cast<HandleRecord*>(handleLookup(kPkcsHandleKind, handle));
    if (record == nullptr || !KVL_CHECK(record->handle == handle, "h->handle==handle")) return nullptr;
    return record;
}

}  // namespace

void pkcsHandleInit() {
    const GlobalLockScope lock;
    listInit(liveHandles);
}

uint32_t pkcsHandleNew() {
    const GlobalLockScope lock;
    Owned<HandleRecord> record = makeOwned<HandleRecord>();
    if (!record) return 0;
    uint32_t handle = 0;
    // Draws again when the masked number is 0, which callers read as failure (0x10000000 masks to
    // 0), or is in use.
    do {
        handle = handleNewNumber() & kPkcsHandleMask;
    } while (handle == 0 || handleLookup(kPkcsHandleKind, handle) != nullptr);
    record->handle = handle;
    if (handleRegister(kPkcsHandleKind, handle, record.get()) != VXR_OK) return 0;
    // Linked only once registration has succeeded, so a failure leaves no list entry to undo.
    listInsertBefore(*record, liveHandles);
    (void)record.release();
    return handle;
}

bool pkcsHandleFind(uint32_t handle) {
    const GlobalLockScope lock;
    return lookup(handle) != nullptr;
}

void pkcsHandleFree(uint32_t handle) {
    const GlobalLockScope lock;
    HandleRecord* record = lookup(handle);
    if (record == nullptr) return;
    handleUnregister(kPkcsHandleKind, handle);
    listRemove(*record);
    memDelete(record);
}
