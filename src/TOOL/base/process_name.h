// The name of the program that has loaded the library, in the ANSI code page. Empty when Windows does not tell.
#pragma once

#include "TOOL/base/fixed_string.h"

// Without its folder: "lsass.exe".
PathString getProcessFileName();

// Without its folder and a final ".exe": "lsass".
PathString getProcessBaseName();

// Compares with the base name, whatever the case.
bool isProcessName(std::string_view name);
