// The name under which the Windows environment appears in a trace.
#pragma once

#include "log/log.h"

inline constexpr char kWindowsLogModule[] = "Tool_windows";
