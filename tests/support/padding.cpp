#define OPENSSL_SUPPRESS_DEPRECATED  // only the older interface pads without signing

#include "support/padding.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <string_view>

namespace {

struct HashName {
    ALG_ID algorithm;
    std::wstring_view name;
    const EVP_MD* (*digest)();
};

constexpr HashName kHashes[] = {
    {CALG_MD5, L"MD5", EVP_md5},           {CALG_SHA1, L"SHA1", EVP_sha1},        {CALG_SHA_256, L"SHA256", EVP_sha256},
    {CALG_SHA_384, L"SHA384", EVP_sha384}, {CALG_SHA_512, L"SHA512", EVP_sha512},
};

template <typename Key>
const EVP_MD* findHash(Key key, Key HashName::* field) {
    const auto* hash = std::ranges::find(kHashes, key, field);
    return hash != std::end(kHashes) ? hash->digest() : nullptr;
}

bool isDigest(const EVP_MD* hash, const Bytes& data) {
    return hash != nullptr && data.size() == static_cast<size_t>(EVP_MD_get_size(hash));
}

std::optional<Bytes> padType1(const Bytes& payload, size_t width) {
    if (payload.size() + RSA_PKCS1_PADDING_SIZE > width) return {};
    return Bytes{0, 1} + Bytes(width - payload.size() - 3, 0xFF) + Bytes{0} + payload;
}

std::optional<Bytes> padPkcs1(const EVP_MD* hash, const Bytes& digest, size_t width) {
    if (!isDigest(hash, digest)) return {};
    const Unique<X509_SIG*, X509_SIG_free> digestInfo(X509_SIG_new());
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_getm(digestInfo.get(), &algorithm, &value);
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(hash)), V_ASN1_NULL, nullptr);
    ASN1_OCTET_STRING_set(value, digest.data(), static_cast<int>(digest.size()));

    Bytes encoded(static_cast<size_t>(i2d_X509_SIG(digestInfo.get(), nullptr)));
    uint8_t* end = encoded.data();
    i2d_X509_SIG(digestInfo.get(), &end);
    return padType1(encoded, width);
}

std::optional<Bytes> padPss(const BCRYPT_PSS_PADDING_INFO& pss, const Bytes& digest, size_t width) {
    const EVP_MD* hash = findHash<std::wstring_view>(pss.pszAlgId, &HashName::name);
    if (!isDigest(hash, digest)) return {};

    // The key only tells OpenSSL the width.
    Bytes block(width, 0xFF);
    const Unique<RSA*, RSA_free> key(RSA_new());
    RSA_set0_key(key.get(), BN_bin2bn(block.data(), static_cast<int>(width), nullptr), BN_new(), nullptr);
    if (!RSA_padding_add_PKCS1_PSS(key.get(), block.data(), digest.data(), hash, static_cast<int>(pss.cbSalt)))
        return {};
    return block;
}

}  // namespace

std::optional<Bytes> padForSigning(const CARD_SIGNING_INFO& info, size_t width) {
    const Bytes data(info.pbData, info.pbData + info.cbData);
    if ((info.dwSigningFlags & CARD_PADDING_INFO_PRESENT) == 0) {
        if (info.aiHashAlg == 0 || (info.dwSigningFlags & CRYPT_NOHASHOID) != 0) return padType1(data, width);
        return padPkcs1(findHash(info.aiHashAlg, &HashName::algorithm), data, width);
    }
    if (info.pPaddingInfo == nullptr) return {};
    if (info.dwPaddingType == CARD_PADDING_PSS) {
        return padPss(*static_cast<const BCRYPT_PSS_PADDING_INFO*>(info.pPaddingInfo), data, width);
    }
    if (info.dwPaddingType != CARD_PADDING_PKCS1) return {};
    const wchar_t* name = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(info.pPaddingInfo)->pszAlgId;
    return name ? padPkcs1(findHash<std::wstring_view>(name, &HashName::name), data, width) : padType1(data, width);
}
