// Windows' two cryptographic providers, each loaded once at its own first use: CNG, and CryptoAPI for whatever CNG
// lacks.
#pragma once

#include <cstdint>

#include "TOOL/base/assertion.h"
#include "TOOL/base/result.h"

// Loads CNG's primitives exactly once; other threads wait until that is done.
void cryptoInitOnce();

// False and 0 until process attach is over: no library may be loaded under the loader's lock.
bool cngAvailable();
uintptr_t capiProvider();

// Whether CNG's key storage library is there whole. It is loaded, and kept, at the first question rather than with the
// primitives: no operation uses it yet, and its load is most of what CNG's start would cost a process.
bool ncryptAvailable();

// Whether the host can do elliptic-curve work. Only a yes is remembered.
bool eccAvailableCached();

// A provider that refuses a well-formed call is an assertion. Where the process lives on, the operation fails.
#define CNG_RESULT(call) (KVL_CHECK((call) == 0, "rv==0") ? VXR_OK : VXR_FAILED)
#define CAPI_RESULT(call) (KVL_CHECK((call) != 0, "ok") ? VXR_OK : VXR_FAILED)
