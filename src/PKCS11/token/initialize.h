// The start-up of the token layer. It is never shut down: once started, the library stays until the process ends.
#pragma once

#include "TOOL/base/result.h"

// Only the first call in a process does more than log. Always succeeds.
VxResult C_Initialize();

// Logs the versions of the library and of Windows.
void logModuleVersion();
