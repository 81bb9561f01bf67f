// The operations behind the log calls, defined by the trace writer in trace/. Each works on the calling thread's
// own trace, does nothing while that is off, and keeps the Windows last-error value.
#pragma once

#include "log/log.h"

inline constexpr int32_t kLogLevelError = 2;
inline constexpr int32_t kLogLevelOff = INT32_MAX;

// Opens a call record, whose items follow. 0 when nothing is logged.
LogHandle traceEnterAt(const char* module, const char* function, LogLayer layer);

// Each of these three writes a record, with the items that are pending.
void traceEnterEnd(LogHandle handle);
void traceLeave(LogHandle handle, VxResult result);
void traceMessage(const char* text);

void traceItems(LogItems items);
void traceStruct(const char* name, LogItems fields);

bool traceSetThreadEnabled(bool enabled);
int32_t traceGetLevel();
