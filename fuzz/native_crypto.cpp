// The host's AES, which goes through Windows, stands here on OpenSSL, so that the decoders of protected answers can be
// fuzzed with their own cipher. Other algorithms refuse.

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "CRYPTO/crypto_obj.h"

namespace {

// The key behind `CryptoObj::cngKey` here. `size` selects the cipher, and bytes past it stay zero.
struct NativeKey {
    std::array<uint8_t, 32> bytes = {};
    size_t size = 0;
};

// Null for other sizes, which cryptoObjImportKey also uses as its check of the key length.
const EVP_CIPHER* aesEcb(size_t size) {
    switch (size) {
        case 16: return EVP_aes_128_ecb();
        case 24: return EVP_aes_192_ecb();
        case 32: return EVP_aes_256_ecb();
        default: return nullptr;
    }
}

// Works in place, block by block without chaining. With padding off, only whole 16-byte blocks
// come out: 20 bytes yield `done` = 16, which differs from the size and gives VXR_FAILED, though
// the first block has already been overwritten.
VxResult crypt(const CryptoObj& obj, MutableBytes blocks, bool encrypt) {
    const auto* key = static_cast<const NativeKey*>(obj.cngKey.get());
    if (key == nullptr) return VXR_FAILED;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    int done = 0;
    const bool ok =
        ctx &&
        EVP_CipherInit_ex(ctx.get(), aesEcb(key->size), nullptr, key->bytes.data(), nullptr, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
        EVP_CipherUpdate(ctx.get(), blocks.data(), &done, blocks.data(), static_cast<int>(blocks.size())) == 1 &&
        static_cast<size_t>(done) == blocks.size();
    return ok ? VXR_OK : VXR_FAILED;
}

}  // namespace

// The cast must name the type that cryptoObjImportKey allocates, since a void pointer can't be
// deleted.
void cngDestroyKey(void* key) {
    delete static_cast<NativeKey*>(key);
}

void cngDestroyHash(void* /*hash*/) {}
void capiDestroyKey(uintptr_t /*key*/) {}
void capiDestroyHash(uintptr_t /*hash*/) {}

VxResult cryptoObjImportKey(CryptoObj& obj, HostAlgorithm algorithm, ByteView key) {
    // Clearing first means a refused import leaves no earlier key behind, and a later encryption
    // fails on the null key.
    obj = {};
    if (algorithm != HostAlgorithm::Aes || aesEcb(key.size()) == nullptr) return VXR_NOT_SUPPORTED;
    auto* native = new NativeKey{.size = key.size()};
    // Fits the 32-byte array because the check above let through only 16, 24 or 32 bytes.
    std::copy(key.begin(), key.end(), native->bytes.begin());
    obj.cngKey.reset(native);
    return VXR_OK;
}

VxResult cryptoObjEncrypt(const CryptoObj& obj, MutableBytes blocks) {
    return crypt(obj, blocks, true);
}

VxResult cryptoObjDecrypt(const CryptoObj& obj, MutableBytes blocks) {
    return crypt(obj, blocks, false);
}
