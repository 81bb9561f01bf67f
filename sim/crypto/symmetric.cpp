/*
 * Wraps OpenSSL's random generator, digests, block ciphers and CMAC. Both cipher directions pass
 * through one function, in which an IV selects CBC and its absence ECB. Keys, data or IVs of a
 * wrong size throw through check(), whereas bad padding is an ordinary result and gives nothing.
 */
#include "crypto/openssl.h"

#include <openssl/cmac.h>
#include <openssl/rand.h>

namespace sim {
namespace {

const EVP_CIPHER* methodOf(Cipher cipher, size_t keySize, bool chained) {
    // Past this check 32 bytes can only mean AES, and a 3DES key has either 24 bytes or the 16 of
    // the two-key form.
    check(isKeySizeOf(cipher, keySize));
    if (cipher == Cipher::TripleDes) {
        if (keySize == kTripleDesKeySize) return chained ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
        return chained ? EVP_des_ede_cbc() : EVP_des_ede_ecb();
    }
    if (keySize == 16) return chained ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    if (keySize == 24) return chained ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    return chained ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
}

Bytes transform(Cipher cipher, ByteView key, ByteView data, ByteView iv, bool encrypting) {
    const size_t block = blockSizeOf(cipher);
    check(data.size() % block == 0 && (iv.empty() || iv.size() == block));
    const Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context(EVP_CIPHER_CTX_new());
    const EVP_CIPHER* method = methodOf(cipher, key.size(), !iv.empty());
    check(EVP_CipherInit(context.get(), method, key.data(), iv.empty() ? nullptr : iv.data(), encrypting));
    // This must follow the init call, which resets the context. With padding off, the update call
    // puts out all the whole blocks, so no final call is needed.
    check(EVP_CIPHER_CTX_set_padding(context.get(), 0));
    Bytes result(data.size());
    int written = 0;
    check(EVP_CipherUpdate(context.get(), result.data(), &written, data.data(), static_cast<int>(data.size())));
    return result;
}

}  // namespace

Bytes randomBytes(size_t count) {
    Bytes bytes(count);
    // RAND_bytes may also fail with -1, which would count as true without the comparison.
    check(RAND_bytes(bytes.data(), static_cast<int>(count)) == 1);
    return bytes;
}

const EVP_MD* methodOf(Hash hash) {
    switch (hash) {
        case Hash::Sha1: return EVP_sha1();
        case Hash::Sha256: return EVP_sha256();
        case Hash::Sha384: return EVP_sha384();
        default: return EVP_sha512();
    }
}

size_t sizeOf(Hash hash) {
    return EVP_MD_get_size(methodOf(hash));
}

Bytes digest(Hash hash, ByteView data) {
    Bytes result(sizeOf(hash));
    check(EVP_Digest(data.data(), data.size(), result.data(), nullptr, methodOf(hash), nullptr));
    return result;
}

size_t blockSizeOf(Cipher cipher) {
    return cipher == Cipher::Aes ? kAesBlock : kDesBlock;
}

bool isKeySizeOf(Cipher cipher, size_t size) {
    return size == 16 || size == 24 || (size == 32 && cipher == Cipher::Aes);
}

Bytes encrypt(Cipher cipher, ByteView key, ByteView data, ByteView iv) {
    return transform(cipher, key, data, iv, true);
}

Bytes decrypt(Cipher cipher, ByteView key, ByteView data, ByteView iv) {
    return transform(cipher, key, data, iv, false);
}

Bytes aesCmac(ByteView key, ByteView data) {
    const Owned<CMAC_CTX, CMAC_CTX_free> context(CMAC_CTX_new());
    Bytes mac(kAesBlock);
    size_t size = 0;
    // CMAC is built on the CBC cipher, yet the data need not fill whole blocks.
    check(CMAC_Init(context.get(), key.data(), key.size(), methodOf(Cipher::Aes, key.size(), true), nullptr));
    check(CMAC_Update(context.get(), data.data(), data.size()) && CMAC_Final(context.get(), mac.data(), &size));
    return mac;
}

std::optional<Bytes> withoutPkcs5Padding(Bytes data, size_t blockSize) {
    const uint8_t count = data.empty() ? 0 : data.back();
    // With blocks of 8, 41 42 43 05 05 05 05 05 ends in 5 and leaves three bytes; eight times 08
    // leaves an empty value, not nothing. These range tests come first because last(count) needs
    // that many bytes.
    if (count == 0 || count > blockSize || count > data.size()) return std::nullopt;
    if (!equal(ByteView(data).last(count), Bytes(count, count))) return std::nullopt;
    data.resize(data.size() - count);
    return data;
}

}  // namespace sim
