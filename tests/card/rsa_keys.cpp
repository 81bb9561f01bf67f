#define OPENSSL_SUPPRESS_DEPRECATED  // the older interface hands out the parts of a key plainly

#include "card/rsa_keys.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace {

uint32_t le32(const Bytes& bytes, size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | uint32_t{bytes[offset + 3]} << 24;
}

void putLe32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Little-endian in a field of `width` bytes.
void putNumber(Bytes& bytes, const BIGNUM* number, size_t width) {
    Bytes field(width);
    BN_bn2lebinpad(number, field.data(), static_cast<int>(width));
    bytes.insert(bytes.end(), field.begin(), field.end());
}

}  // namespace

PublicKey keyOfPublicBlob(const Bytes& blob) {
    if (blob.size() < 20 || blob[0] != 0x06 || blob[1] != 0x02 || le32(blob, 8) != 0x31415352) return nullptr;
    const uint32_t bits = le32(blob, 12);
    if (blob.size() != 20 + bits / 8) return nullptr;
    RSA* rsa = RSA_new();
    BIGNUM* n = BN_lebin2bn(blob.data() + 20, static_cast<int>(bits / 8), nullptr);
    BIGNUM* e = BN_new();
    BN_set_word(e, le32(blob, 16));
    RSA_set0_key(rsa, n, e, nullptr);
    PublicKey key(EVP_PKEY_new());
    EVP_PKEY_assign_RSA(key.get(), rsa);
    return key;
}

Bytes modulusOf(EVP_PKEY* key) {
    const BIGNUM* n = RSA_get0_n(EVP_PKEY_get0_RSA(key));
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

bool verifies(EVP_PKEY* key, const Bytes& hash, const Bytes& signature, bool pss) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                          EVP_PKEY_CTX_free);
    EVP_PKEY_verify_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
    if (pss) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST);
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
}

namespace {

Bytes encryptPadded(EVP_PKEY* key, const Bytes& message, int padding) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                          EVP_PKEY_CTX_free);
    EVP_PKEY_encrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding);
    size_t size = 0;
    EVP_PKEY_encrypt(ctx.get(), nullptr, &size, message.data(), message.size());
    Bytes out(size);
    EVP_PKEY_encrypt(ctx.get(), out.data(), &size, message.data(), message.size());
    out.resize(size);
    return out;
}

}  // namespace

Bytes encrypt(EVP_PKEY* key, const Bytes& message, bool oaep) {
    return encryptPadded(key, message, oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING);
}

Bytes rawEncrypt(EVP_PKEY* key, const Bytes& block) {
    return encryptPadded(key, block, RSA_NO_PADDING);
}

Bytes sha256(const Bytes& data) {
    Bytes hash(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), hash.data());
    return hash;
}

HostKey makePrivateBlob(int bits, bool signature, unsigned exponent) {
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, exponent);
    RSA_generate_key_ex(rsa, bits, e, nullptr);
    BN_free(e);
    const BIGNUM *n, *pe, *d, *p, *q, *dp, *dq, *qi;
    RSA_get0_key(rsa, &n, &pe, &d);
    RSA_get0_factors(rsa, &p, &q);
    RSA_get0_crt_params(rsa, &dp, &dq, &qi);

    const auto bytes = static_cast<size_t>(bits / 8);
    Bytes blob = {0x07, 0x02, 0, 0};
    putLe32(blob, signature ? 0x2400 : 0xA400);
    putLe32(blob, 0x32415352);
    putLe32(blob, static_cast<uint32_t>(bits));
    putLe32(blob, exponent);
    putNumber(blob, n, bytes);
    for (const BIGNUM* half : {p, q, dp, dq, qi}) putNumber(blob, half, bytes / 2);
    putNumber(blob, d, bytes);

    PublicKey key(EVP_PKEY_new());
    EVP_PKEY_assign_RSA(key.get(), rsa);
    return {blob, std::move(key)};
}
