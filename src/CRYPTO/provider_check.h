// A provider that refuses a well-formed call is an assertion. Where the process lives on, the operation fails.
#pragma once

#include "TOOL/base/assertion.h"
#include "TOOL/base/result.h"

#define CNG_RESULT(call) (KVL_CHECK((call) == 0, "rv==0") ? VXR_OK : VXR_FAILED)
#define CAPI_RESULT(call) (KVL_CHECK((call) != 0, "ok") ? VXR_OK : VXR_FAILED)
