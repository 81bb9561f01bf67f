#include <openssl/rsa.h>

#include "Norvane/keys/crypto_operations.h"
#include "key_use_fixture.h"

namespace {

using CardOperations = KeysOnCard;

constexpr uint8_t kSecurityOperation = 0x2A;

Bytes oaepCryptogram(const TestKey& key, const Bytes& message) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                          EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()), 1);
    size_t size = 256;
    Bytes cryptogram(size);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), cryptogram.data(), &size, message.data(), message.size()), 1);
    return cryptogram;
}

TEST_P(CardOperations, AnOaepMessageUnderSha256IsDecryptedWithThatHash) {
    onCard([&](NrvContext& ctx) {
        const Bytes message = ascii("wrapped");
        const Bytes cryptogram = oaepCryptogram(publicKey(0, sim::KeySpec::RsaExchange), message);
        ASSERT_EQ(logIn(ctx), VXR_OK);
        const MechanismParameter oaep = {.kind = MechanismParameter::Kind::Oaep, .hash = CKM_SHA256, .mgf = CKM_SHA256};
        Bytes output(256);
        size_t written = 0;
        ASSERT_EQ(nrv_cryptFinal(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), CKM_RSA_PKCS_OAEP, false, cryptogram,
                                 output, written, &oaep),
                  VXR_OK);
        output.resize(written);
        EXPECT_EQ(output, message);
    });
}

TEST_P(CardOperations, AResultThatDoesNotFitGivesTheLengthItNeeds) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        const Bytes digest(32, 7);
        const MechanismParameter pss = {
            .kind = MechanismParameter::Kind::Pss, .hash = CKM_SHA256, .mgf = CKM_SHA256, .saltLength = 32};
        Bytes output(100, 0xEE);
        size_t written = 0;
        CardKey key;
        ASSERT_EQ(nrvKeyOfHandle(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), key), VXR_OK);
        EXPECT_EQ(nrv_signFinal(ctx, key, CKM_RSA_PKCS_PSS, digest, output, written, &pss), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(written, 256U);
        EXPECT_EQ(output, Bytes(100, 0xEE));
    });
}

TEST_P(CardOperations, BadRequestsNeverReachTheCard) {
    onCard([&](NrvContext& ctx) {
        const Bytes digest(20, 7);
        const auto pss = [](Mechanism hash, Mechanism mgf, uint32_t salt) {
            return MechanismParameter{
                .kind = MechanismParameter::Kind::Pss, .hash = hash, .mgf = mgf, .saltLength = salt};
        };
        const MechanismParameter cases[] = {pss(CKM_SHA256, CKM_SHA256, 32), pss(CKM_SHA_1, CKM_SHA256, 20),
                                            pss(CKM_SHA_1, CKM_SHA_1, 32), pss(0x255, 0x255, 20)};
        const VxResult expected[] = {CKR_DATA_LEN_RANGE, CKR_MECHANISM_PARAM_INVALID, CKR_MECHANISM_PARAM_INVALID,
                                     CKR_MECHANISM_PARAM_INVALID};
        reader->clearHistory();
        Bytes output(256);
        size_t written = 0;
        const NrvObjectHandle handle = privateKeyHandle(KeySpec::RsaExchange, 0);
        CardKey key;
        ASSERT_EQ(nrvKeyOfHandle(ctx, handle, key), VXR_OK);
        for (size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(nrv_signFinal(ctx, key, CKM_RSA_PKCS_PSS, digest, output, written, &cases[i]), expected[i]) << i;
        }
        EXPECT_EQ(nrv_signFinal(ctx, key, CKM_RSA_PKCS_PSS, digest, output, written), CKR_MECHANISM_PARAM_INVALID);
        EXPECT_EQ(nrv_cryptFinal(ctx, handle, CKM_RSA_PKCS, true, Bytes(256), output, written),
                  CKR_FUNCTION_NOT_SUPPORTED);
        EXPECT_EQ(nrv_cryptFinal(ctx, handle, CKM_SHA256_RSA_PKCS, false, Bytes(256), output, written),
                  CKR_MECHANISM_INVALID);
        EXPECT_TRUE(commandsOf(kSecurityOperation).empty());
    });
}

INSTANTIATE_TEST_SUITE_P(, CardOperations, testing::Values("plus", "plus-sm", "cc"), cardTestName);

}  // namespace
