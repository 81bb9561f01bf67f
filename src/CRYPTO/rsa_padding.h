// The paddings of RSA blocks (RFC 8017). A malformed block gives VXR_BAD_DATA, a size that is out of range
// VXR_BUFFER_TOO_SMALL.
#pragma once

#include "CRYPTO/hash.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

// Fills `block`, which has the modulus' size, with 00 01 FF .. FF 00 and the data; no DigestInfo is added. The data may
// lie inside the block.
[[nodiscard]] VxResult pkcs1Type1Pad(ByteView data, MutableBytes block);

// `message` points into the block. Padding of any length is accepted, because stored values may have a short one.
[[nodiscard]] VxResult pkcs1Type2Unpad(ByteView block, ByteView& message);

inline constexpr size_t kOaepBlockSize = 256;

// Unmasks a block of kOaepBlockSize bytes in place, with MGF1 over SHA-256; `message` points into it. The label's hash
// is not compared, because stored values may have any label.
[[nodiscard]] VxResult oaepDecode(MutableBytes block, size_t hashSize, ByteView& message);

// Fills `block`, which has the modulus' size, with the PSS encoding of `hash`, masked with MGF1 over the same hash.
// VXR_BAD_ARGUMENT when the hash is not of that algorithm's size.
[[nodiscard]] VxResult pssEncode(HashBinding binding, ByteView hash, ByteView salt, size_t modulusBits,
                                 MutableBytes block);
