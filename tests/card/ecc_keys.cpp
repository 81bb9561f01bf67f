/*
 * Does on the host, with OpenSSL, what the tests expect of the card and its driver, and converts
 * between the formats of the two. Keys travel as CNG blobs, which are a magic number, a size and
 * fixed-width big-endian numbers, while OpenSSL wants encoded points and DER signatures.
 * makeEccKey writes such blobs and keyOfEccBlob reads the public ones back, both using the same
 * rule for the magic. The derivation helpers give the expected keys, and BytesAtPageEnd places
 * input so that reading past its end faults.
 */
#include "card/ecc_keys.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <stdexcept>

// The bits, the bytes of one coordinate and the two key specs. For P-521 the 521 bits take 66
// bytes, so the size cannot be had by dividing the bits by 8 without rounding up.
const Curve kP256 = {"P-256", 256, 32, AT_ECDSA_P256, AT_ECDHE_P256};
const Curve kP384 = {"P-384", 384, 48, AT_ECDSA_P384, AT_ECDHE_P384};
const Curve kP521 = {"P-521", 521, 66, AT_ECDSA_P521, AT_ECDHE_P521};

namespace {

// Packs the characters so that they read in order in a little-endian blob: 'S' and '1' give
// 0x31534345, the bytes "ECS1".
constexpr uint32_t magic(char kind, char digit) {
    return uint32_t{'E'} | uint32_t{'C'} << 8 | uint32_t(kind) << 16 | uint32_t(digit) << 24;
}

uint32_t le32(const Bytes& bytes, size_t offset) {
    // The highest byte is widened to unsigned before the shift, since as an int it could run into
    // the sign bit. The caller makes sure that four bytes are there.
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | uint32_t{bytes[offset + 3]} << 24;
}

void putLe32(Bytes& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Finds the curve by trying each magic that blobMagic can produce. The flag is written only on a
// match, so it needs a value beforehand.
const Curve* curveOfBlob(uint32_t value, bool& isPrivate) {
    for (const Curve* curve : {&kP256, &kP384, &kP521}) {
        // The public digits are 1, 3 and 5 and the private ones follow them. This relies on the
        // ECDSA key specs of the three curves being consecutive numbers.
        const char digit = static_cast<char>('1' + 2 * (curve->ecdsa - AT_ECDSA_P256));
        for (const char kind : {'S', 'K'}) {
            if (value == magic(kind, digit) || value == magic(kind, static_cast<char>(digit + 1))) {
                isPrivate = value == magic(kind, static_cast<char>(digit + 1));
                return curve;
            }
        }
    }
    return nullptr;
}

// For example, a private ECDH key on P-384 gets the digit 1 + 2 + 1 = 4, which makes "ECK4".
uint32_t blobMagic(const Curve& curve, bool signs, bool isPrivate) {
    const char digit = static_cast<char>('1' + 2 * (curve.ecdsa - AT_ECDSA_P256) + (isPrivate ? 1 : 0));
    return magic(signs ? 'S' : 'K', digit);
}

Bytes bignum(EVP_PKEY* key, const char* name, size_t size) {
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, name, &number);
    Bytes out(size);
    // Pads with zeros on the left, because a number that happens to be small would otherwise come
    // out shorter than its field.
    BN_bn2binpad(number, out.data(), static_cast<int>(size));
    BN_free(number);
    return out;
}

using KdfContext = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;

Bytes deriveWith(const char* kdf, const OSSL_PARAM* params, size_t size) {
    EVP_KDF* method = EVP_KDF_fetch(nullptr, kdf, nullptr);
    const KdfContext ctx(EVP_KDF_CTX_new(method), EVP_KDF_CTX_free);
    // The context keeps its own reference to the method, so this one can go at once.
    EVP_KDF_free(method);
    Bytes out(size);
    // A method that could not be fetched ends up here too, as a null context. Throwing keeps a
    // buffer of zeros from being taken for the expected key.
    if (ctx == nullptr || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        throw std::runtime_error(std::string("OpenSSL cannot derive with ") + kdf);
    }
    return out;
}

}  // namespace

// Returns null for anything but a complete public blob of a known curve, private blobs included.
PublicKey keyOfEccBlob(const Bytes& blob) {
    bool isPrivate = false;
    // The size is checked first because both header fields are read without a check of their own.
    const Curve* curve = blob.size() >= 8 ? curveOfBlob(le32(blob, 0), isPrivate) : nullptr;
    if (curve == nullptr || isPrivate || le32(blob, 4) != curve->size || blob.size() != 8 + 2 * curve->size) {
        return nullptr;
    }
    // The byte 0x04 marks an uncompressed point, which OpenSSL expects before the two coordinates.
    // The parameters below point into this buffer, so it must outlive the import.
    Bytes point = Bytes{0x04} + Bytes(blob.begin() + 8, blob.end());
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curve->name), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end(),
    };
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        return nullptr;
    }
    return PublicKey(key);
}

Bytes pointOf(EVP_PKEY* key) {
    size_t size = 0;
    // The first call only asks for the length; the second fills the buffer.
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &size);
    Bytes point(size);
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &size);
    return point;
}

// Turns the two fixed-width halves into the DER form that EVP_PKEY_verify takes. An empty
// signature or one of odd length cannot be halved and counts as wrong.
bool verifiesEcdsa(EVP_PKEY* key, const Bytes& hash, const Bytes& signature) {
    if (signature.empty() || signature.size() % 2 != 0) return false;
    const size_t half = signature.size() / 2;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature object takes over both numbers, so freeing it frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), static_cast<int>(half), nullptr),
                   BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
    unsigned char* der = nullptr;
    const int derSize = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                          EVP_PKEY_CTX_free);
    // Compares with 1 because OpenSSL reports errors as other values, some of them negative, which
    // would pass as true.
    const bool good = EVP_PKEY_verify_init(ctx.get()) == 1 &&
                      EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derSize), hash.data(), hash.size()) == 1;
    OPENSSL_free(der);
    return good;
}

HostEccKey makeEccKey(const Curve& curve, bool signs) {
    PublicKey key(EVP_EC_gen(curve.name));
    const Bytes point = pointOf(key.get());
    // Drops the leading 0x04, which a CNG blob does not have.
    const Bytes coordinates(point.begin() + 1, point.end());
    HostEccKey host;
    for (const bool isPrivate : {false, true}) {
        Bytes& blob = isPrivate ? host.privateBlob : host.publicBlob;
        putLe32(blob, blobMagic(curve, signs, isPrivate));
        putLe32(blob, static_cast<uint32_t>(curve.size));
        blob = blob + coordinates;
    }
    // The private blob is the public layout under its own magic, with the private value behind it:
    // 8 + 64 + 32 = 104 bytes for P-256.
    host.privateBlob = host.privateBlob + bignum(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, curve.size);
    host.key = std::move(key);
    return host;
}

BytesAtPageEnd::BytesAtPageEnd(const Bytes& bytes) {
    constexpr size_t kPage = 4096;
    pages_ = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    VirtualProtect(pages_ + kPage, kPage, PAGE_NOACCESS, &old);
    // The data ends exactly where the page without access begins: 103 bytes start at offset 3993.
    // It must fit into one page of 4096 bytes.
    data_ = pages_ + kPage - bytes.size();
    std::ranges::copy(bytes, data_);
}

BytesAtPageEnd::~BytesAtPageEnd() {
    // MEM_RELEASE demands a size of 0 and frees both pages together.
    VirtualFree(pages_, 0, MEM_RELEASE);
}

// Gives the bare x coordinate at the full width of the field, with no hash applied, so that the
// helpers below can derive from it.
Bytes ecdhSecret(EVP_PKEY* ours, EVP_PKEY* peer) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(ours, nullptr),
                                                                          EVP_PKEY_CTX_free);
    size_t size = 0;
    EVP_PKEY_derive_init(ctx.get());
    EVP_PKEY_derive_set_peer(ctx.get(), peer);
    EVP_PKEY_derive(ctx.get(), nullptr, &size);
    Bytes secret(size);
    EVP_PKEY_derive(ctx.get(), secret.data(), &size);
    return secret;
}

Bytes digest(const char* hash, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_get_digestbyname(hash), nullptr);
    // The buffer starts at the largest size that a digest can have and is cut to what was written.
    out.resize(size);
    return out;
}

Bytes hmac(const char* hash, const Bytes& key, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned size = 0;
    HMAC(EVP_get_digestbyname(hash), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
         &size);
    out.resize(size);
    return out;
}

Bytes tls10Prf(const Bytes& secret, const Bytes& label, const Bytes& seed) {
    // The PRF takes the label and the seed as one string, label first.
    Bytes labelAndSeed = label + seed;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("MD5-SHA1"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, labelAndSeed.data(), labelAndSeed.size()),
        OSSL_PARAM_construct_end(),
    };
    // The digest named MD5-SHA1 selects the PRF of TLS 1.0, and 48 bytes is the length that the
    // tests expect of the driver.
    return deriveWith("TLS1-PRF", params, 48);
}

Bytes concatKdf(const char* hash, const Bytes& secret, const Bytes& otherInfo) {
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(hash), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.data()), secret.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(otherInfo.data()),
                                          otherInfo.size()),
        OSSL_PARAM_construct_end(),
    };
    // Asks for as many bytes as the hash gives, so a single round of the KDF is enough.
    return deriveWith("SSKDF", params, static_cast<size_t>(EVP_MD_get_size(EVP_get_digestbyname(hash))));
}
