// Turns the library's results into the codes that Windows expects. The frame applies it once, as a call leaves.
#pragma once

#include "TOOL/base/result.h"

// Smart-card codes pass unchanged. What has no counterpart becomes SCARD_F_INTERNAL_ERROR.
uint32_t cmMapError(VxResult result);
