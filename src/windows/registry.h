// The few registry values that are read directly, because they are needed before the settings or belong to others.
#pragma once

#include "TOOL/base/fixed_string.h"
#include "TOOL/base/win32.h"

// For reading, in the 64-bit view.
[[nodiscard]] LSTATUS openRegistryKey(HKEY root, const char* path, UniqueRegKey& key);

// A value of another type, or one that does not fit, is an error and leaves the output as it was.
[[nodiscard]] LSTATUS readRegistryPath(const UniqueRegKey& key, const wchar_t* name, WidePathString& path);
[[nodiscard]] LSTATUS readRegistryDword(const UniqueRegKey& key, const wchar_t* name, DWORD& value);

// A value under HKEY_LOCAL_MACHINE; empty when there is none.
WidePathString readMachinePath(const char* keyPath, const wchar_t* name);
