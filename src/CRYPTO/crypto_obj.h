// One key or one running hash, held by CNG where that has the algorithm and by CryptoAPI otherwise. The ciphers and
// hashes are built on it. A call that the provider refuses is an assertion and gives VXR_FAILED.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/owner.h"
#include "TOOL/base/result.h"

// The values are CryptoAPI's algorithm identifiers.
enum class HostAlgorithm : uint32_t {
    Des = 0x6601,
    Aes = 0x6611,
    Md5 = 0x8003,
    Sha1 = 0x8004,
    Sha256 = 0x800C,
    Sha384 = 0x800D,
    Sha512 = 0x800E,
};

void cngDestroyKey(void* key);
void cngDestroyHash(void* hash);
void capiDestroyKey(uintptr_t key);
void capiDestroyHash(uintptr_t hash);

using CngKey = Unique<void*, cngDestroyKey>;
using CapiKey = Unique<uintptr_t, capiDestroyKey>;

struct CryptoObj {
    CngKey cngKey;
    Unique<void*, cngDestroyHash> cngHash;
    CapiKey capiKey;
    Unique<uintptr_t, capiDestroyHash> capiHash;
};

[[nodiscard]] VxResult cryptoObjImportKey(CryptoObj& obj, HostAlgorithm algorithm, ByteView key);

// ECB over whole blocks, in place.
[[nodiscard]] VxResult cryptoObjEncrypt(const CryptoObj& obj, MutableBytes blocks);
[[nodiscard]] VxResult cryptoObjDecrypt(const CryptoObj& obj, MutableBytes blocks);

[[nodiscard]] VxResult cryptoObjCreateHash(CryptoObj& obj, HostAlgorithm algorithm);
[[nodiscard]] VxResult cryptoObjHashData(const CryptoObj& obj, ByteView data);

// `digest` has exactly the hash's size.
[[nodiscard]] VxResult cryptoObjFinishHash(const CryptoObj& obj, MutableBytes digest);
