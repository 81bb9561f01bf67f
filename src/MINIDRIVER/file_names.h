// The names of the caller's files and directories: one to eight characters that any file system could hold. The card
// knows them in lower case.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Norvane/directory_records.h"
#include "TOOL/base/result.h"

// SCARD_E_INVALID_PARAMETER for anything else, an unreadable pointer included.
VxResult cmCheckFileName(const char* name);

// Checks a name and gives it in lower case.
VxResult cmTakeFileName(const char* name, CardName& taken);

// The same, where null names the root.
VxResult cmTakeDirName(const char* name, CardName& taken);

bool cmIsSameDirName(std::string_view a, std::string_view b);

// The names of the key files in the "mscp" directory, such as "kxc0a": the two hexadecimal digits after the
// three-letter prefix. The prefix is for the caller to check.
std::optional<uint8_t> containerFileIndex(std::string_view name);
