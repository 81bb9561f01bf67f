// What a failed assertion (kvlAssert) or an escaped exception leaves in the log folder: a minidump and a text file.
#pragma once

#include "TOOL/base/win32.h"

// Writes both files, tells the user where there is one, and ends the process with -1.
[[noreturn]] void kvlExceptionFilter(EXCEPTION_POINTERS* exception, const char* function);

// Ends the process with -1.
[[noreturn]] void exitAfterFailure();
