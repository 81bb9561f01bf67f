#include <openssl/rsa.h>

#include "Norvane/keys/agreement.h"
#include "Norvane/keys/decrypt.h"
#include "key_use_fixture.h"

namespace {

using Decryption = KeysOnCard;
using Agreement = KeysOnCard;

// OpenSSL's cryptogram of `message` under the card's RSA exchange key.
Bytes encrypt(const TestKey& key, const Bytes& message, int padding, const EVP_MD* oaepHash = nullptr) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                          EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding), 1);
    if (oaepHash != nullptr) {
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), oaepHash), 1);
        EXPECT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), oaepHash), 1);
    }
    size_t size = 0;
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &size, message.data(), message.size()), 1);
    Bytes cryptogram(size);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), cryptogram.data(), &size, message.data(), message.size()), 1);
    cryptogram.resize(size);
    return cryptogram;
}

TEST_P(Decryption, APkcs1MessageComesBackInABlockThatTheCallerCanUnpad) {
    onCard([&](NrvContext& ctx) {
        const Bytes message = countingBytes(16, 0xA0);
        const Bytes cryptogram = encrypt(publicKey(0, sim::KeySpec::RsaExchange), message, RSA_PKCS1_PADDING);
        ASSERT_EQ(logIn(ctx), VXR_OK);
        Buffer output;
        const KeyUseRequest request = {
            .handle = privateKeyHandle(KeySpec::RsaExchange, 0), .padding = Padding::Pkcs1, .data = cryptogram};
        ASSERT_EQ(nrv_PrivateKeyDecrypt(ctx, request, output), VXR_OK);
        EXPECT_EQ(toBytes(output.view()), hex("00 02") + Bytes(237, 0x11) + Bytes{0x00} + message);
    });
}

TEST_P(Decryption, OaepAndRawMessagesComeBackAsTheCardGivesThem) {
    onCard([&](NrvContext& ctx) {
        const Bytes message = ascii("a session key");
        struct Case {
            Padding padding;
            HashAlgo algo;
            const EVP_MD* hash;
            int openSslPadding;
        };
        const Case cases[] = {
            {Padding::Oaep, HashAlgo::Sha256, EVP_sha256(), RSA_PKCS1_OAEP_PADDING},
            {Padding::Oaep, HashAlgo::Sha1, EVP_sha1(), RSA_PKCS1_OAEP_PADDING},
            {Padding::Raw, HashAlgo::None, nullptr, RSA_PKCS1_PADDING},
        };
        ASSERT_EQ(logIn(ctx), VXR_OK);
        for (const Case& c : cases) {
            const Bytes cryptogram =
                encrypt(publicKey(0, sim::KeySpec::RsaExchange), message, c.openSslPadding, c.hash);
            Buffer output;
            const KeyUseRequest request = {.handle = privateKeyHandle(KeySpec::RsaExchange, 0),
                                           .padding = c.padding,
                                           .algo = c.algo,
                                           .data = cryptogram};
            ASSERT_EQ(nrv_PrivateKeyDecrypt(ctx, request, output), VXR_OK) << int(c.padding);
            EXPECT_EQ(toBytes(output.view()), message) << int(c.padding);
        }
    });
}

TEST_P(Decryption, ACryptogramOfAnotherLengthNeverReachesTheCard) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        reader->clearHistory();
        Buffer output;
        const Bytes cryptogram(255, 1);
        const KeyUseRequest request = {
            .handle = privateKeyHandle(KeySpec::RsaExchange, 0), .padding = Padding::Pkcs1, .data = cryptogram};
        EXPECT_EQ(nrv_PrivateKeyDecrypt(ctx, request, output), CKR_DATA_LEN_RANGE);
        EXPECT_TRUE(commandsOf(0x2A).empty());
        EXPECT_TRUE(output.empty());
    });
}

TEST_P(Agreement, TheCardAndOpenSslAgreeOnTheSecret) {
    onCard([&](NrvContext& ctx) {
        const TestKey peer = makeEcKey(384);
        const Bytes peerPoint = pointOf(peer);
        const TestKey cardKey = publicKey(1, sim::KeySpec::EcdhP384);

        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> derive(EVP_PKEY_CTX_new(peer.get(), nullptr),
                                                                                 EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_derive_init(derive.get()), 1);
        ASSERT_EQ(EVP_PKEY_derive_set_peer(derive.get(), cardKey.get()), 1);
        size_t size = 0;
        ASSERT_EQ(EVP_PKEY_derive(derive.get(), nullptr, &size), 1);
        Bytes expected(size);
        ASSERT_EQ(EVP_PKEY_derive(derive.get(), expected.data(), &size), 1);

        ASSERT_EQ(logIn(ctx), VXR_OK);
        reader->clearHistory();
        Bytes secret(66);
        size_t written = 0;
        const Bytes xy(peerPoint.begin() + 1, peerPoint.end());
        ASSERT_EQ(nrv_constructDHAgreement(ctx, privateKeyHandle(KeySpec::EcdhP384, 1), xy, secret, written), VXR_OK);
        secret.resize(written);
        EXPECT_EQ(secret, expected);
        const std::vector<sim::Command> deciphered = commandsOf(0x2A);
        ASSERT_EQ(deciphered.size(), 1U);
        EXPECT_EQ(deciphered.front().data, Bytes{0x00} + peerPoint);

        Bytes tooSmall(47);
        EXPECT_EQ(nrv_constructDHAgreement(ctx, privateKeyHandle(KeySpec::EcdhP384, 1), xy, tooSmall, written),
                  CKR_HOST_MEMORY);
        EXPECT_EQ(nrv_constructDHAgreement(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), xy, secret, written),
                  CKR_ARGUMENTS_BAD);
    });
}

INSTANTIATE_TEST_SUITE_P(, Decryption, testing::Values("plus", "plus-sm", "cc"), cardTestName);
INSTANTIATE_TEST_SUITE_P(, Agreement, testing::Values("plus", "plus-sm", "cc"), cardTestName);

}  // namespace
