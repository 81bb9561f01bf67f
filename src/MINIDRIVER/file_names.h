// The names of the caller's files and directories: one to eight characters that any file system could hold. The card
// knows them in lower case.
#pragma once

#include "Norvane/directory_records.h"
#include "TOOL/base/result.h"

// SCARD_E_INVALID_PARAMETER for anything else, an unreadable pointer included.
VxResult cmCheckFileName(const char* name);

// Checks a name and gives it in lower case.
VxResult cmTakeFileName(const char* name, CardName& taken);

// The same, where null names the root.
VxResult cmTakeDirName(const char* name, CardName& taken);

bool cmIsSameDirName(std::string_view a, std::string_view b);
