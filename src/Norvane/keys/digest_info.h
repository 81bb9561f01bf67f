// The DigestInfo prefixes of PKCS #1 signatures, and how a block that a caller padded itself is taken apart again. A
// pure decoder: no card, no log.
#pragma once

#include <optional>
#include <span>

#include "TOOL/base/bytes.h"

// The numbers by which the layers name a hash.
enum class HashAlgo : uint8_t {
    None = 0,
    Md2 = 1,
    Md4 = 2,
    Md5 = 3,
    Sha1 = 4,
    Sha256 = 5,
    Sha384 = 6,
    Sha512 = 7,
};

// What the card knows of a SHA hash: its length, and the algorithm references with which it signs or deciphers with it.
// The card adds the DigestInfo of these hashes itself.
struct HashFacts {
    HashAlgo algo;
    size_t length;
    uint8_t pkcs1;
    uint8_t pss;
    uint8_t ecdsa;
    uint8_t oaep;
};

// The algorithm reference of data that the card signs as it is given.
inline constexpr uint8_t kSignAsGiven = 0x02;

// The SHA hashes, shortest first.
std::span<const HashFacts> knownHashes();

// Null for a hash that the card does not know by name: MD2, MD4, MD5 and none.
const HashFacts* hashFactsOf(HashAlgo algo);
const HashFacts* hashFactsOfLength(size_t length);

// The DigestInfos of MD2, MD4 and MD5, which the host puts in front of the hash. Empty for the others.
ByteView legacyDigestInfoPrefix(HashAlgo algo);

// The hash inside a PKCS #1 block of type 1 (00 01 FF .. FF 00 DigestInfo), and the algorithm reference with which the
// card signs it: 42, 52 or 62 for a SHA-2 DigestInfo, and otherwise the whole payload with 02, to be signed as given.
// `tolerant` also recognises SHA-2 DigestInfos that lack the NULL parameter.
struct PaddedHash {
    ByteView hash;
    uint8_t reference = 0;
    const char* found = "";  // for the log
};

// None for a block that does not begin with 00 01 and nine FF bytes.
std::optional<PaddedHash> findPaddedHash(ByteView block, bool tolerant);
