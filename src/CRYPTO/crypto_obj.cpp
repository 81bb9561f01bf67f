#include "CRYPTO/crypto_obj.h"

#include "CRYPTO/cipher.h"
#include "CRYPTO/cng.h"
#include "CRYPTO/providers.h"
#include "TOOL/base/byte_writer.h"

namespace {

// Either provider's blob is a header of 12 bytes and then the key.
using KeyBlob = Secret<sizeof(BCRYPT_KEY_DATA_BLOB_HEADER) + kAes256KeySize>;

DWORD lengthOf(ByteView bytes) {
    return static_cast<DWORD>(bytes.size());
}

BCRYPT_ALG_HANDLE cngAlgorithm(HostAlgorithm algorithm) {
    if (!cngAvailable()) return nullptr;
    switch (algorithm) {
        case HostAlgorithm::Des: return cng.des;
        case HostAlgorithm::Aes: return cng.aes;
        case HostAlgorithm::Md5: return cng.md5;
        case HostAlgorithm::Sha1: return cng.sha1;
        case HostAlgorithm::Sha256: return cng.sha256;
        case HostAlgorithm::Sha384: return cng.sha384;
        case HostAlgorithm::Sha512: return cng.sha512;
    }
    return nullptr;
}

ALG_ID capiCipher(HostAlgorithm algorithm, size_t keySize) {
    if (algorithm != HostAlgorithm::Aes) return static_cast<ALG_ID>(algorithm);
    if (keySize == kAes128KeySize) return CALG_AES_128;
    return keySize == kAes192KeySize ? CALG_AES_192 : CALG_AES_256;
}

VxResult importCngKey(CngKey& handle, BCRYPT_ALG_HANDLE algorithm, ByteView key) {
    auto room = KeyBlob::zeros();
    ByteWriter blob(room);
    blob.le32(BCRYPT_KEY_DATA_BLOB_MAGIC).le32(BCRYPT_KEY_DATA_BLOB_VERSION1).le32(lengthOf(key)).bytes(key);
    if (!blob.ok()) return VXR_BAD_ARGUMENT;
    return CNG_RESULT(cng.importKey(algorithm, nullptr, BCRYPT_KEY_DATA_BLOB, handle.put(), nullptr, 0, room.data(),
                                    lengthOf(blob.written()), 0));
}

VxResult importCapiKey(CapiKey& handle, ALG_ID algorithm, ByteView key) {
    auto room = KeyBlob::zeros();
    ByteWriter blob(room);
    blob.u8(PLAINTEXTKEYBLOB).u8(CUR_BLOB_VERSION).le16(0).le32(algorithm).le32(lengthOf(key)).bytes(key);
    if (!blob.ok()) return VXR_BAD_ARGUMENT;
    VX_TRY(CAPI_RESULT(CryptImportKey(capiProvider(), room.data(), lengthOf(blob.written()), 0, 0, handle.put())));
    const DWORD mode = CRYPT_MODE_ECB;
    return CAPI_RESULT(CryptSetKeyParam(handle.get(), KP_MODE, bytesOf(mode).data(), 0));
}

VxResult cngCrypt(decltype(cng.encrypt) crypt, const CngKey& key, MutableBytes blocks) {
    const DWORD length = lengthOf(blocks);
    DWORD done = 0;
    VX_TRY(CNG_RESULT(crypt(key.get(), blocks.data(), length, nullptr, nullptr, 0, blocks.data(), length, &done, 0)));
    return done == length ? VXR_OK : VXR_FAILED;
}

}  // namespace

void cngDestroyKey(void* key) {
    static_cast<void>(CNG_RESULT(cng.destroyKey(key)));
}

void cngDestroyHash(void* hash) {
    cng.destroyHash(hash);
}

void capiDestroyKey(uintptr_t key) {
    CryptDestroyKey(key);
}

void capiDestroyHash(uintptr_t hash) {
    CryptDestroyHash(hash);
}

VxResult cryptoObjImportKey(CryptoObj& obj, HostAlgorithm algorithm, ByteView key) {
    obj = {};
    if (BCRYPT_ALG_HANDLE handle = cngAlgorithm(algorithm)) return importCngKey(obj.cngKey, handle, key);
    return importCapiKey(obj.capiKey, capiCipher(algorithm, key.size()), key);
}

VxResult cryptoObjEncrypt(const CryptoObj& obj, MutableBytes blocks) {
    if (obj.cngKey) return cngCrypt(cng.encrypt, obj.cngKey, blocks);
    DWORD length = lengthOf(blocks);
    VX_TRY(CAPI_RESULT(CryptEncrypt(obj.capiKey.get(), 0, FALSE, 0, blocks.data(), &length, length)));
    return length == blocks.size() ? VXR_OK : VXR_FAILED;
}

VxResult cryptoObjDecrypt(const CryptoObj& obj, MutableBytes blocks) {
    if (obj.cngKey) return cngCrypt(cng.decrypt, obj.cngKey, blocks);
    DWORD length = lengthOf(blocks);
    VX_TRY(CAPI_RESULT(CryptDecrypt(obj.capiKey.get(), 0, FALSE, 0, blocks.data(), &length)));
    return length == blocks.size() ? VXR_OK : VXR_FAILED;
}

VxResult cryptoObjCreateHash(CryptoObj& obj, HostAlgorithm algorithm) {
    obj = {};
    if (BCRYPT_ALG_HANDLE handle = cngAlgorithm(algorithm)) {
        return CNG_RESULT(cng.createHash(handle, obj.cngHash.put(), nullptr, 0, nullptr, 0, 0));
    }
    if (CryptCreateHash(capiProvider(), static_cast<ALG_ID>(algorithm), 0, 0, obj.capiHash.put())) return VXR_OK;

    // Every provider has MD5 and SHA-1, but an old one may well lack SHA-2.
    const bool isSha2 = algorithm != HostAlgorithm::Md5 && algorithm != HostAlgorithm::Sha1;
    return isSha2 ? VXR_BAD_ARGUMENT : CAPI_RESULT(FALSE);
}

VxResult cryptoObjHashData(const CryptoObj& obj, ByteView data) {
    if (data.size() > INT32_MAX) return VXR_BAD_ARGUMENT;
    if (!obj.cngHash) return CAPI_RESULT(CryptHashData(obj.capiHash.get(), data.data(), lengthOf(data), 0));
    return CNG_RESULT(cng.hashData(obj.cngHash.get(), const_cast<uint8_t*>(data.data()), lengthOf(data), 0));
}

VxResult cryptoObjFinishHash(const CryptoObj& obj, MutableBytes digest) {
    DWORD length = lengthOf(digest);
    if (obj.cngHash) return CNG_RESULT(cng.finishHash(obj.cngHash.get(), digest.data(), length, 0));
    return CAPI_RESULT(CryptGetHashParam(obj.capiHash.get(), HP_HASHVAL, digest.data(), &length, 0));
}
