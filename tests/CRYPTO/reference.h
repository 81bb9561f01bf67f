// OpenSSL as the judge of our cryptography, and the fixture that runs a test on each of Windows' providers.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <random>

#include "CRYPTO/cng.h"
#include "CRYPTO/providers.h"
#include "support/attach.h"
#include "support/bytes.h"

using Bignum = Unique<BIGNUM*, BN_free>;
using Pkey = Unique<EVP_PKEY*, EVP_PKEY_free>;
using PkeyContext = Unique<EVP_PKEY_CTX*, EVP_PKEY_CTX_free>;

// The same bytes in every run.
inline Bytes noise(size_t count, uint32_t seed = 1) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
    return bytes;
}

inline Bignum bignumOf(std::span<const uint8_t> bytes) {
    return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

inline Bytes paddedBytes(const BIGNUM* number, size_t size) {
    Bytes bytes(size);
    EXPECT_GE(BN_bn2binpad(number, bytes.data(), static_cast<int>(size)), 0);
    return bytes;
}

inline Bytes referenceHash(const EVP_MD* hash, const Bytes& data) {
    Bytes digest(EVP_MD_get_size(hash));
    EXPECT_TRUE(EVP_Digest(data.data(), data.size(), digest.data(), nullptr, hash, nullptr));
    return digest;
}

inline Bytes referenceHmac(const EVP_MD* hash, const Bytes& key, const Bytes& data) {
    Bytes mac(EVP_MD_get_size(hash));
    const void* keyBytes = key.empty() ? static_cast<const void*>("") : key.data();
    EXPECT_TRUE(HMAC(hash, keyBytes, static_cast<int>(key.size()), data.data(), data.size(), mac.data(), nullptr));
    return mac;
}

enum class Provider : uint8_t { Cng, CryptoApi };

// For CryptoApi, the driver finds that CNG has opened none of its algorithms.
class OnEachProvider : public AttachedTest, public testing::WithParamInterface<Provider> {
protected:
    OnEachProvider() {
        EXPECT_TRUE(cngAvailable());
        bound_ = cng;
        if (GetParam() == Provider::CryptoApi) cng = {.usable = true};
    }
    ~OnEachProvider() override { cng = bound_; }

private:
    CngBindings bound_;
};

#define RUN_ON_EACH_PROVIDER(suite)                                                        \
    INSTANTIATE_TEST_SUITE_P(, suite, testing::Values(Provider::Cng, Provider::CryptoApi), \
                             [](const auto& run) { return run.param == Provider::Cng ? "Cng" : "CryptoApi"; })
