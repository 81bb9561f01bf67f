#include "windows/shared_count.h"

#include <aclapi.h>

#include <climits>

#include "TOOL/base/fixed_string.h"
#include "TOOL/base/strings.h"
#include "windows/free_access.h"
#include "windows/kept_security.h"
#include "windows/object_security.h"

namespace {

// Adding needs SEMAPHORE_MODIFY_STATE and reading the right below, which the headers leave out; waiting needs
// SYNCHRONIZE, which nobody gets.
constexpr ACCESS_MASK kQueryState = 0x0001;
constexpr ACCESS_MASK kAddAndRead = SEMAPHORE_MODIFY_STATE | kQueryState | READ_CONTROL;

// Every user, application containers and low integrity may add and read: whoever can withdraw or cut a file in the
// free-access folder, whose access these follow, can say so. The process's user is named as the owner: by default an
// object may belong to one of the user's groups instead. Older systems know no application containers, and the oldest
// no integrity.
constexpr const char* kSecurityTexts[] = {
    "O:%sD:P(A;;0x20003;;;WD)(A;;0x20003;;;AC)S:(ML;;NW;;;LW)",
    "O:%sD:P(A;;0x20003;;;WD)S:(ML;;NW;;;LW)",
    "O:%sD:P(A;;0x20003;;;WD)",
};

constexpr ULONG kSemaphoreBasicInformation = 0;

SecurityAttributes makeCountSecurity() {
    for (const char* text : kSecurityTexts) {
        if (SecurityAttributes attributes = makeProcessUserSd(text); attributes) return attributes;
    }
    return {};
}

// The same for every count that the process makes, for its user stays the same.
constinit KeptSecurity countSecurity;

// A count tells of every change only when everyone may add to it: nobody is denied the adding, and an entry grants it
// to everyone. Nobody but a trusted account may do more, and an entry of a kind that may grant in other ways is not
// believed.
bool othersMayOnlyAddAndRead(ACL& list) {
    bool everyoneAdds = false;
    for (DWORD index = 0; index < list.AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(&list, index, &entry)) return false;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        const bool adds = (allowed->Mask & SEMAPHORE_MODIFY_STATE) != 0;
        if (allowed->Header.AceType == ACCESS_DENIED_ACE_TYPE) {
            if (adds) return false;
            continue;
        }
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        if ((allowed->Mask & ~kAddAndRead) != 0 && !isTrustedAccount(sid)) return false;
        if (adds && (allowed->Header.AceFlags & INHERIT_ONLY_ACE) == 0 && IsWellKnownSid(sid, WinWorldSid)) {
            everyoneAdds = true;
        }
    }
    return everyoneAdds;
}

bool isBelievable(HANDLE count) {
    PSID owner = nullptr;
    PACL list = nullptr;
    UniqueLocal<void> descriptor;
    const DWORD error = GetSecurityInfo(count, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &list, nullptr, descriptor.put());
    return error == ERROR_SUCCESS && owner != nullptr && isTrustedAccount(owner) && list != nullptr &&
           othersMayOnlyAddAndRead(*list);
}

struct Kept {
    SRWLOCK lock = SRWLOCK_INIT;
    SharedCount::Held count;
};

constinit Kept kept;

class [[nodiscard]] KeptLock : Pinned {
public:
    KeptLock() { AcquireSRWLockExclusive(&kept.lock); }
    ~KeptLock() { ReleaseSRWLockExclusive(&kept.lock); }
};

// The kept handle held the object, and with it what its security said, all the while.
bool takeKept(const char* name, SharedCount::Held& count) {
    const KeptLock lock;
    if (kept.count.handle == nullptr || kept.count.name != std::string_view(name)) return false;
    count = kept.count;
    kept.count = {};
    return true;
}

}  // namespace

bool SharedCount::open(const char* name) {
    close();
    if (takeKept(name, held_)) return true;
    FixedString<kMaxPath> global;
    if (!held_.name.assign(name) || !strPrintf(global, "Global\\%s", name)) return false;
    SECURITY_ATTRIBUTES* security = countSecurity.get(makeCountSecurity);
    SetLastError(ERROR_SUCCESS);
    held_.handle = CreateSemaphoreExA(security, 0, LONG_MAX, global.c_str(), 0, kAddAndRead);
    // Told by the creation itself: what follows may change the last error.
    const bool made = held_.handle != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    if (held_.handle == nullptr) {
        // One that another account made may let this process add and nothing more.
        held_.handle = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, global.c_str());
        return isOpen();
    }
    if (!resolveExport(GetModuleHandleW(L"ntdll.dll"), "NtQuerySemaphore", held_.query)) return true;
    // One that this process has just made has the security and the maximum given here; one that was there already
    // has whatever its maker gave it.
    if (security != nullptr && made) {
        held_.believed = true;
        held_.maximum = LONG_MAX;
        return true;
    }
    SemaphoreState state;
    held_.believed = queryState(state) && isBelievable(held_.handle);
    held_.maximum = state.maximum;
    return true;
}

void SharedCount::close() {
    if (held_.handle == nullptr) return;
    HANDLE replaced = nullptr;
    {
        const KeptLock lock;
        replaced = kept.count.handle;
        kept.count = held_;
    }
    if (replaced != nullptr) CloseHandle(replaced);
    held_ = {};
}

UniqueHandle SharedCount::holdObject() const {
    HANDLE copy = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (held_.handle == nullptr ||
        !DuplicateHandle(process, held_.handle, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    return UniqueHandle(copy);
}

bool SharedCount::queryState(SemaphoreState& state) const {
    ULONG size = 0;
    return held_.query(held_.handle, kSemaphoreBasicInformation, &state, sizeof state, &size) >= 0 &&
           state.current >= 0 && state.current <= state.maximum;
}

bool SharedCount::read(uint32_t& value) const {
    SemaphoreState state;
    if (!held_.believed || !queryState(state) || state.current == state.maximum) return false;
    value = static_cast<uint32_t>(state.current);
    return true;
}

// The count that this addition made is the one that a look at the thing just changed may remember, and none at the
// maximum, after which no change could be told.
bool SharedCount::add(uint32_t& value) const {
    LONG before = 0;
    if (held_.handle == nullptr || !ReleaseSemaphore(held_.handle, 1, &before)) return false;
    value = static_cast<uint32_t>(before) + 1;
    return held_.believed && before + 1 < held_.maximum;
}

void sharedCountFinal() {
    HANDLE handle = nullptr;
    {
        const KeptLock lock;
        handle = kept.count.handle;
        kept.count = {};
    }
    if (handle != nullptr) CloseHandle(handle);
    countSecurity.release();
}
