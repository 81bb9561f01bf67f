// The value of the setting "SMkeys": further card keys that an administrator trusts.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/vector.h"

inline constexpr size_t kWrappedKeySize = 256;
inline constexpr size_t kMaxStoredKeySize = 256;

// It points into the value.
struct StoredKeyEntry {
    bool enciphered = false;
    ByteView wrappedKey;  // an AES key, under RSA-OAEP
    ByteView nonce;
    ByteView data;  // X || Y; when enciphered, under AES-CCM and with its tag
};

// VXR_BAD_DATA, with `entries` as it was, unless the value is one or more whole entries and nothing else.
VxResult smParseStoredKeys(ByteView value, Vector<StoredKeyEntry>& entries);
