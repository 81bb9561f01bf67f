// Random bytes, digests and block ciphers.
#pragma once

#include "base/bytes.h"

namespace sim {

Bytes randomBytes(size_t count);

enum class Hash : uint8_t { Sha1, Sha256, Sha384, Sha512 };
size_t sizeOf(Hash hash);
Bytes digest(Hash hash, ByteView data);

enum class Cipher : uint8_t { Aes, TripleDes };
inline constexpr size_t kAesBlock = 16;
inline constexpr size_t kDesBlock = 8;
inline constexpr size_t kTripleDesKeySize = 24;

size_t blockSizeOf(Cipher cipher);
bool isKeySizeOf(Cipher cipher, size_t size);

// Whole blocks: CBC with an IV, ECB without.
Bytes encrypt(Cipher cipher, ByteView key, ByteView data, ByteView iv = {});
Bytes decrypt(Cipher cipher, ByteView key, ByteView data, ByteView iv = {});

Bytes aesCmac(ByteView key, ByteView data);

std::optional<Bytes> withoutPkcs5Padding(Bytes data, size_t blockSize);

}  // namespace sim
