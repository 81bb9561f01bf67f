// PBKDF2 (RFC 8018) over HMAC-SHA-256, which turns a typed value into an administrator key.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

inline constexpr size_t kPbkdf2SaltSize = 32;

// Fills all of `out`. A count of 0 works as 1. VXR_BAD_ARGUMENT for a salt of another size or a negative count.
[[nodiscard]] VxResult pbkdf2(ByteView password, ByteView salt, int32_t iterations, MutableBytes out);
