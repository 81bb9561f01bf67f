// AES-256-CCM (NIST SP 800-38C) as stored keys are enciphered: a nonce and a tag of eight bytes, no associated data.
#pragma once

#include "TOOL/base/buffer.h"

inline constexpr size_t kCcmNonceSize = 8;
inline constexpr size_t kCcmTagSize = 8;

// `sealed` is the cryptogram and then the tag. VXR_BAD_DATA when the tag is wrong; VXR_BAD_ARGUMENT for a key or nonce
// of another size, or an input shorter than the tag. `plain` changes only on success.
[[nodiscard]] VxResult ccmDecrypt(ByteView key, ByteView nonce, ByteView sealed, Buffer& plain);
