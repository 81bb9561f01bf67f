// Windows' encryption of memory for the same process. The caller holds the protected-memory lock.
#pragma once

#include "TOOL/base/bytes.h"

inline constexpr size_t kProtectBlockSize = 16;

// There is always at least one byte of padding.
constexpr size_t protPaddedSize(size_t size) {
    return (size / kProtectBlockSize + 1) * kProtectBlockSize;
}

// Both work in place on an `area` of protPaddedSize(size) bytes, whose first `size` bytes are the plaintext. An area
// that does not decrypt to that size stays encrypted.
[[nodiscard]] bool protEncrypt(MutableBytes area, size_t size);
[[nodiscard]] bool protDecrypt(MutableBytes area, size_t size);
