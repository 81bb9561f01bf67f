// The one source of random bytes for keys, challenges and salts.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/fixed_string.h"
#include "TOOL/base/result.h"

// Installs the system's generator as the source. A step of process attach.
void rngRegister();

// Fills all of `out`. VXR_BAD_ARGUMENT when it is empty, CKR_FUNCTION_FAILED when the generator fails.
[[nodiscard]] VxResult rngGetBytes(MutableBytes out);

// Eight random bytes as 16 lower-case hexadecimal digits: a name that nothing else has.
using RandomName = FixedString<17>;
[[nodiscard]] VxResult rngMakeName(RandomName& name);
