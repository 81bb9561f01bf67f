/*
 * Checks the hash, HMAC and PBKDF2 functions against OpenSSL. The Hashes tests go through one
 * table that pairs each binding with its OpenSSL counterpart, on each provider; PBKDF2 runs in a
 * single attached setup.
 */
#include "CRYPTO/hash.h"

#include "CRYPTO/pbkdf2.h"
#include "CRYPTO/reference.h"

namespace {

using Hashes = OnEachProvider;
RUN_ON_EACH_PROVIDER(Hashes);

const std::pair<HashBinding, const EVP_MD*> kHashes[] = {
    {md5Init, EVP_md5()},       {sha1Init, EVP_sha1()},     {sha256Init, EVP_sha256()},
    {sha384Init, EVP_sha384()}, {sha512Init, EVP_sha512()},
};

TEST_P(Hashes, AgreeWithOpenSsl) {
    for (const auto& [binding, reference] : kHashes) {
        for (const size_t size : {0, 1, 64, 300}) {
            const Bytes front = noise(size);
            const Bytes back = noise(size / 3, 2);
            Digest digest;
            // The message arrives in three pieces with an empty one in the middle, which must not
            // change the digest.
            ASSERT_EQ(hashOf(binding, {front, {}, back}, digest), VXR_OK);
            EXPECT_EQ(toBytes(digest), referenceHash(reference, front + back)) << EVP_MD_get0_name(reference);
        }
    }
}

TEST_P(Hashes, HmacAgreesWithOpenSslAroundTheBlockSize) {
    const Bytes data = noise(150, 2);
    for (const auto& [binding, reference] : kHashes) {
        // HMAC hashes a key longer than the block before use. The block is 64 bytes up to SHA-256
        // and 128 for SHA-384 and SHA-512, so 65 and 129 are the first sizes past each edge.
        for (const size_t keySize : {0, 20, 64, 65, 128, 129}) {
            Digest mac;
            ASSERT_EQ(hmacOf(binding, noise(keySize), {data}, mac), VXR_OK);
            EXPECT_EQ(toBytes(mac), referenceHmac(reference, noise(keySize), data))
                << EVP_MD_get0_name(reference) << ", key of " << keySize;
        }
    }
}

TEST_P(Hashes, AFinishedContextIsRefused) {
    HashCtx ctx;
    Digest digest;
    ASSERT_EQ(hashInit(ctx, sha1Init), VXR_OK);
    ASSERT_EQ(hashFinal(ctx, digest), VXR_OK);
    EXPECT_EQ(hashUpdate(ctx, noise(1)), VXR_BAD_ARGUMENT);
    EXPECT_EQ(hashFinal(ctx, digest), VXR_BAD_ARGUMENT);
}

using Pbkdf2 = AttachedTest;

TEST_F(Pbkdf2, AgreesWithOpenSsl) {
    const Bytes salt = noise(kPbkdf2SaltSize);
    // A count of 0 works as 1. The 70-byte key takes three SHA-256 outputs, 32 + 32 + 6, and the
    // password of 100 characters exceeds the HMAC block.
    const std::tuple<std::string, int, size_t> cases[] = {
        {"1234", 0, 24}, {"1234", 1, 24}, {"", 2, 32}, {std::string(100, 'x'), 999, 70}};
    for (const auto& [password, count, size] : cases) {
        Bytes expected(size);
        Bytes derived(size);
        ASSERT_TRUE(PKCS5_PBKDF2_HMAC(password.c_str(), -1, salt.data(), kPbkdf2SaltSize, std::max(count, 1),
                                      EVP_sha256(), static_cast<int>(size), expected.data()));
        ASSERT_EQ(pbkdf2(asBytes(password), salt, count, derived), VXR_OK);
        EXPECT_EQ(derived, expected) << count;
    }
    Bytes key(24);
    EXPECT_EQ(pbkdf2(ascii("1234"), salt, -1, key), VXR_BAD_ARGUMENT);
    // The salt has a fixed size; 31 bytes are refused.
    EXPECT_EQ(pbkdf2(ascii("1234"), noise(31), 1, key), VXR_BAD_ARGUMENT);
}

}  // namespace
