// Files and named objects that other accounts can reach: whom the process believes about them, and what it lets others
// do with the ones that it makes. The trusted accounts are the system, the administrators and the process's own user:
// none of them gains anything by deceiving the process.
#pragma once

#include <aclapi.h>

#include "windows/free_access.h"

// Only the trusted accounts may open what is made with it.
SecurityAttributes makePrivateSd();

// The trusted accounts may change what is made with it, and everyone else only read it.
SecurityAttributes makeReadOnlyForOthersSd();

// From a security text in which each %s stands for the process's user. Empty when Windows refuses it.
SecurityAttributes makeProcessUserSd(const char* format);

// Whether the object belongs to a trusted account and its access list lets nobody else change it, from one reading of
// its security. False as well when the owner or the access list cannot be read, or there is no access list.
bool onlyTrustedAccountsMayChange(HANDLE object, SE_OBJECT_TYPE type);

// Whether the object carries an integrity label at least as high as the process's. An object without one counts as
// medium, as Windows takes it.
bool hasIntegrityOfProcess(HANDLE object, SE_OBJECT_TYPE type);

bool isProcessUser(PSID sid);

// The system, the administrators, an owner's rights and the process's own user.
bool isTrustedAccount(PSID sid);

// Suspends the thread's impersonation for the scope, so that what the thread makes belongs to the process, and no
// client that it serves may open it.
class [[nodiscard]] ProcessIdentityScope : Pinned {
public:
    ProcessIdentityScope();
    ~ProcessIdentityScope();

private:
    UniqueHandle impersonation_;
};
