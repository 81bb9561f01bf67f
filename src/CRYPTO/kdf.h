// Windows' key-derivation functions, applied to the secret of an elliptic-curve agreement so that the secret itself
// never leaves the library.
#pragma once

#include <string_view>

#include "CRYPTO/hash.h"

enum class KdfType : uint8_t {
    Hash = 1,
    Hmac = 2,
    HmacWithSecretAsKey = 3,
    TlsPrf = 4,
    Sp80056aConcat = 5,
};

enum class KdfParamType : uint32_t {
    HashAlgorithm = 0,
    SecretPrepend = 1,
    SecretAppend = 2,
    HmacKey = 3,
    TlsPrfLabel = 4,
    TlsPrfSeed = 5,
    AlgorithmId = 8,
    PartyUInfo = 9,
    PartyVInfo = 10,
    SuppPubInfo = 11,
    SuppPrivInfo = 12,
};

// The caller's parameters, laid out as CNG's BCryptBuffer and BCryptBufferDesc.
struct KdfParam {
    uint32_t length;
    KdfParamType type;
    const void* data;
};

struct KdfParamList {
    uint32_t version;
    uint32_t count;
    const KdfParam* entries;
};

// Every derivation fits a Digest. The list is the caller's and is checked here: one that is null, cannot be read or
// lacks a parameter gives VXR_BAD_ARGUMENT, as does a secret that has not the curve's size. An unknown curve or hash
// gives VXR_NOT_SUPPORTED.
[[nodiscard]] VxResult kdfDeriveKey(std::string_view curveOid, KdfType type, const KdfParamList* params,
                                    ByteView secret, Digest& key);

// The hash of a CNG algorithm name such as L"SHA256", or null.
HashBinding kdfHashByName(std::wstring_view name);
