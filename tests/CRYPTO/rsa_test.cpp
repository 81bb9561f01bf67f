#include "CRYPTO/rsa.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "CRYPTO/hash.h"
#include "CRYPTO/reference.h"
#include "CRYPTO/rsa_padding.h"
#include "support/files.h"

namespace {

// What OpenSSL makes of the parts: primes, and exponents and a coefficient that belong to them.
void expectConsistent(const RsaKey& key) {
    const Unique<BN_CTX*, BN_CTX_free> scratch(BN_CTX_new());
    const Bignum result(BN_new());
    const Bignum p = bignumOf(key.p);
    const Bignum q = bignumOf(key.q);
    BN_mul(result.get(), p.get(), q.get(), scratch.get());
    EXPECT_EQ(toBytes(key.modulus), paddedBytes(result.get(), key.bits / 8));
    BN_mod_inverse(result.get(), q.get(), p.get(), scratch.get());
    EXPECT_EQ(toBytes(key.coefficient), paddedBytes(result.get(), key.bits / 16));

    for (const auto& [prime, exponent] : {std::pair(p.get(), key.dP), std::pair(q.get(), key.dQ)}) {
        EXPECT_EQ(BN_check_prime(prime, scratch.get(), nullptr), 1);
        BN_sub_word(prime, 1);
        BN_mod(result.get(), bignumOf(key.privateExponent).get(), prime, scratch.get());
        EXPECT_EQ(toBytes(exponent), paddedBytes(result.get(), key.bits / 16));
        BN_mul_word(result.get(), kRsaPublicExponent);
        BN_mod(result.get(), result.get(), prime, scratch.get());
        EXPECT_TRUE(BN_is_one(result.get()));
    }
}

using RsaGeneration = OnEachProvider;
RUN_ON_EACH_PROVIDER(RsaGeneration);

TEST_P(RsaGeneration, GivesAConsistentKeyAndLeavesNoContainer) {
    RsaKey key;
    ASSERT_EQ(rsaGenerateKey(key, 1024), VXR_OK);
    EXPECT_EQ(key.bits, 1024U);
    EXPECT_EQ(key.publicExponent, kRsaPublicExponent);
    expectConsistent(key);

    char container[MAX_PATH];
    UniqueRegKey containers;
    RegOpenKeyA(HKEY_CURRENT_USER, R"(Software\Wine\Crypto\RSA)", containers.put());
    EXPECT_NE(RegEnumKeyA(containers.get(), 0, container, sizeof container), ERROR_SUCCESS);
}

using Rsa = AttachedTest;

TEST_F(Rsa, GenerationRefusesOtherSizesAndExponents) {
    RsaKey key;
    for (const uint32_t bits : {0, 64, 1000, 4160}) EXPECT_EQ(rsaGenerateKey(key, bits), VXR_BUFFER_TOO_SMALL) << bits;
    EXPECT_EQ(rsaGenerateKey(key, 1024, 3), VXR_BAD_ARGUMENT);
}

Bytes partOf(const Pkey& key, const char* name, size_t size) {
    Bignum number;
    EXPECT_TRUE(EVP_PKEY_get_bn_param(key.get(), name, number.put()));
    return paddedBytes(number.get(), size);
}

Pkey unwrapKey() {
    const std::string pem = readText(keyFile("unwrap.key.pem"));
    const Unique<BIO*, BIO_free> text(BIO_new_mem_buf(pem.c_str(), -1));
    return Pkey(PEM_read_bio_PrivateKey(text.get(), nullptr, nullptr, nullptr));
}

Bytes referenceEncrypt(int padding, const Bytes& message, const char* label = nullptr) {
    const PkeyContext ctx(EVP_PKEY_CTX_new(unwrapKey().get(), nullptr));
    EVP_PKEY_encrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding);
    if (padding == RSA_PKCS1_OAEP_PADDING) EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256());
    if (label) EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), OPENSSL_strdup(label), static_cast<int>(strlen(label)));
    Bytes block(256);
    size_t size = block.size();
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), block.data(), &size, message.data(), message.size()), 1);
    return block;
}

Bytes decrypted(const RsaKey& key, Bytes block) {
    EXPECT_EQ(rsaRawBlock(key, block, block), VXR_OK);
    return block;
}

RsaKey builtinKey() {
    RsaKey key;
    EXPECT_EQ(rsaLoadBuiltinKey(key), VXR_OK);
    return key;
}

TEST_F(Rsa, TheRawOperationUndoesOpenSslsWithAndWithoutThePrimes) {
    const RsaKey withPrimes = builtinKey();
    RsaKey plain = {.bits = withPrimes.bits, .modulus = withPrimes.modulus};
    ASSERT_TRUE(plain.privateExponent.assign(partOf(unwrapKey(), "d", 256)));
    for (const size_t size : {0, 1, 128, 200, 255}) {
        const Bytes message = Bytes(256 - size) + noise(size, size);
        const Bytes block = referenceEncrypt(RSA_NO_PADDING, message);
        EXPECT_EQ(decrypted(withPrimes, block), message);
        EXPECT_EQ(decrypted(plain, block), message);
    }

    Bytes out(256);
    EXPECT_EQ(rsaRawBlock(withPrimes, withPrimes.modulus, out), VXR_BAD_DATA);
    EXPECT_EQ(rsaRawBlock(withPrimes, noise(255), out), VXR_BUFFER_TOO_SMALL);
    plain.privateExponent.clear();
    EXPECT_EQ(rsaRawBlock(plain, Bytes(256), out), VXR_BAD_ARGUMENT);
}

TEST_F(Rsa, CompletionFillsInWhatIsMissingAndKeepsTheCoefficientTrueWhenItSwaps) {
    const RsaKey whole = builtinKey();
    RsaKey key = {.bits = whole.bits, .p = whole.q, .q = whole.p};
    const Unique<BN_CTX*, BN_CTX_free> scratch(BN_CTX_new());
    const Bignum inverse(BN_mod_inverse(nullptr, bignumOf(key.q).get(), bignumOf(key.p).get(), scratch.get()));
    ASSERT_TRUE(key.coefficient.assign(paddedBytes(inverse.get(), 128)));
    ASSERT_TRUE(key.privateExponent.assign(partOf(unwrapKey(), "d", 256)));

    ASSERT_EQ(rsaCompleteCrt(key), VXR_OK);
    EXPECT_GT(toBytes(key.p), toBytes(key.q));
    expectConsistent(key);
}

TEST_F(Rsa, OaepDecodesOpenSslsBlocksUnderAnyLabel) {
    const RsaKey key = builtinKey();
    const std::pair<size_t, const char*> cases[] = {{32, nullptr}, {190, nullptr}, {1, "label"}};
    for (const auto& [size, label] : cases) {
        Bytes block = decrypted(key, referenceEncrypt(RSA_PKCS1_OAEP_PADDING, noise(size), label));
        Bytes wrongStart = block;
        ByteView message;
        ASSERT_EQ(oaepDecode(block, kSha256Size, message), VXR_OK);
        EXPECT_EQ(toBytes(message), noise(size));
        wrongStart[0] = 1;
        EXPECT_EQ(oaepDecode(wrongStart, kSha256Size, message), VXR_BAD_DATA);
    }
    Bytes garbage = Bytes(1) + noise(255);
    ByteView message;
    EXPECT_EQ(oaepDecode(garbage, kSha256Size, message), VXR_BAD_DATA);
    EXPECT_EQ(oaepDecode(garbage, 65, message), VXR_BUFFER_TOO_SMALL);
}

TEST_F(Rsa, Type2PaddingOfAnyLengthIsRemoved) {
    const std::pair<Bytes, Bytes> accepted[] = {
        {decrypted(builtinKey(), referenceEncrypt(RSA_PKCS1_PADDING, noise(40))), noise(40)},
        {hex("00 02 00 00 07"), hex("00 07")},
        {hex("00 02 11 00"), {}},
    };
    ByteView message;
    for (const auto& [block, expected] : accepted) {
        ASSERT_EQ(pkcs1Type2Unpad(block, message), VXR_OK);
        EXPECT_EQ(toBytes(message), expected);
    }
    for (const char* block : {"", "00", "00 02 11 22", "00 01 FF 00 07", "01 02 11 00 07"}) {
        EXPECT_EQ(pkcs1Type2Unpad(hex(block), message), VXR_BAD_DATA) << block;
    }
    EXPECT_EQ(pkcs1Type2Unpad(hex("00 02") + Bytes(511), message), VXR_BUFFER_TOO_SMALL);
}

TEST_F(Rsa, Type1PaddingNeedsEightBytesAndWorksInPlace) {
    Bytes block = noise(245) + Bytes(11);
    ASSERT_EQ(pkcs1Type1Pad(ByteView(block).first(245), block), VXR_OK);
    EXPECT_EQ(block, hex("00 01") + Bytes(8, 0xFF) + hex("00") + noise(245));
    EXPECT_EQ(pkcs1Type1Pad(noise(246), block), VXR_BUFFER_TOO_SMALL);
    block.resize(513);
    EXPECT_EQ(pkcs1Type1Pad(noise(20), block), VXR_BUFFER_TOO_SMALL);
}

// OpenSSL takes the card's raw operation over the block for a PSS signature of the hash.
TEST_F(Rsa, PssEncodingIsWhatOpenSslVerifies) {
    const RsaKey key = builtinKey();
    const std::pair<HashBinding, const EVP_MD*> hashes[] = {
        {sha1Init, EVP_sha1()}, {sha256Init, EVP_sha256()}, {sha512Init, EVP_sha512()}};
    for (const auto& [binding, md] : hashes) {
        const Bytes digest = referenceHash(md, ascii("signed"));
        const Bytes salt = noise(digest.size(), 7);
        Bytes block(256);
        ASSERT_EQ(pssEncode(binding, digest, salt, key.bits, block), VXR_OK);
        EXPECT_EQ(block.back(), 0xBC);
        EXPECT_LT(block.front(), 0x80);  // the bit above the encoded message's 2047
        const Bytes signature = decrypted(key, block);
        const PkeyContext ctx(EVP_PKEY_CTX_new(unwrapKey().get(), nullptr));
        ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), static_cast<int>(salt.size()));
        EXPECT_EQ(EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()), 1)
            << EVP_MD_get0_name(md);
    }
    Bytes block(64);
    EXPECT_EQ(pssEncode(sha256Init, noise(20), noise(32), 512, block), VXR_BAD_ARGUMENT);
    EXPECT_EQ(pssEncode(sha512Init, noise(64), noise(64), 512, block), VXR_BUFFER_TOO_SMALL);
    EXPECT_EQ(pssEncode(sha256Init, noise(32), noise(32), 1024, block), VXR_BUFFER_TOO_SMALL);
}

}  // namespace
