// The optional add-on library, and the check of its Authenticode signature that comes before it is loaded.
#pragma once

#include <cstdint>

#include "TOOL/base/flags.h"
#include "TOOL/base/result.h"
#include "TOOL/base/win32.h"

#include <wincrypt.h>

enum class SignatureStatus : uint32_t {
    Valid = 0,
    FileMissing = 1,
    NotSigned = 2,
    UnknownForm = 3,
    UnknownProvider = 4,
    NotAllowed = 5,
    RefusedByUser = 6,
    BlockedBySettings = 7,
    NotTrusted = 8,
    NotExamined = 9,
};

enum class Signers : uint32_t { None = 0, Other = 1, FormerCompany = 2, Microsoft = 4, Maker = 8, SentryBay = 16 };
VX_FLAG_SET(Signers);

// Fails only when there is no verifier. A signature that is not valid goes to the event log and, in a user's session,
// ends the process after a message box.
VxResult vxVerifyEmbeddedSignature(const wchar_t* path, SignatureStatus& status, Signers& signers);

void signatureErrorBox(const wchar_t* path, SignatureStatus status);

// The subject as X.500 text; empty when the certificate has none.
UniqueLocal<char> certSubjectName(PCCERT_CONTEXT certificate);

// "KVLPerfCounter.dll", if it is installed and signed by Microsoft or by us. Else empty, with the last error set.
UniqueLibrary loadPerfCounterDll();
