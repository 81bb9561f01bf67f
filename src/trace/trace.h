// The trace behind the log calls: each thread writes a binary file of its own. docs/trace-format.md describes the
// format.
#pragma once

#include "TOOL/base/thread_data.h"

// Process attach: reads the log settings and, when logging is on, makes the folder of this machine start.
void logInit();

// Thread detach: closes the thread's trace file, if it has one.
void traceThreadDetach(ThreadData& thread);
