/*
 * Checks kdfDeriveKey against OpenSSL for plain hash, HMAC, TLS PRF and concatenation derivations,
 * then its refusals. The derive helper turns a vector of typed values into the parameter list the
 * function reads, and derived adds the check for success. The expected keys come from the hash and
 * HMAC references or, through referenceKdf, from OpenSSL's own derivation methods.
 */
#include "CRYPTO/kdf.h"

#include <openssl/kdf.h>

#include "CRYPTO/curves.h"
#include "CRYPTO/reference.h"
#include "TOOL/base/text_encoding.h"

namespace {

using enum KdfParamType;
using Params = std::vector<std::pair<KdfParamType, Bytes>>;

// The OID of P-256, whose secrets are 32 bytes wide.
constexpr char kP256[] = "1.2.840.10045.3.1.7";

// The name travels as wide characters with their terminator: SHA1 takes 10 bytes.
Bytes hashName(const std::wstring& name) {
    return toBytes(asBytes(name)) + Bytes(sizeof(wchar_t));
}

// The entries only point at the values in params, which therefore have to stay unchanged until the
// call returns.
VxResult derive(std::string_view oid, KdfType type, const Params& params, const Bytes& secret, Digest& key) {
    std::vector<KdfParam> entries;
    for (const auto& [kind, value] : params)
        entries.push_back({static_cast<uint32_t>(value.size()), kind, value.data()});
    const KdfParamList list = {0, static_cast<uint32_t>(entries.size()), entries.data()};
    return kdfDeriveKey(oid, type, &list, secret, key);
}

Bytes derived(std::string_view oid, KdfType type, const Params& params, const Bytes& secret) {
    Digest key;
    EXPECT_EQ(derive(oid, type, params, secret, key), VXR_OK);
    return toBytes(key);
}

// The hash name, secret and input are taken by value because OSSL_PARAM wants writable buffers and
// keeps pointers to them until the derivation. The inputName is the parameter that carries the
// input: seed for the TLS PRF, info for SSKDF.
Bytes referenceKdf(const char* kdf, std::string hash, Bytes secret, const char* inputName, Bytes input, size_t size) {
    const Unique<EVP_KDF*, EVP_KDF_free> method(EVP_KDF_fetch(nullptr, kdf, nullptr));
    const Unique<EVP_KDF_CTX*, EVP_KDF_CTX_free> ctx(EVP_KDF_CTX_new(method.get()));
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", hash.data(), 0),
                                 OSSL_PARAM_construct_octet_string("secret", secret.data(), secret.size()),
                                 OSSL_PARAM_construct_octet_string(inputName, input.data(), input.size()),
                                 OSSL_PARAM_construct_end()};
    Bytes key(size);
    EXPECT_EQ(EVP_KDF_derive(ctx.get(), key.data(), size, params), 1);
    return key;
}

using Kdf = AttachedTest;

TEST_F(Kdf, HashAndHmacFrameTheSecretInListOrder) {
    const Bytes secret = noise(32);
    // Prepended values stand before the secret and appended ones after it, each group in list
    // order. Below, Y comes first in the list and still lands behind the secret.
    const Bytes framed = ascii("AB") + secret + ascii("YZ");
    // Without a hash parameter the derivation uses SHA-1.
    EXPECT_EQ(derived(kP256, KdfType::Hash, {}, secret), referenceHash(EVP_sha1(), secret));
    for (const std::string name : {"MD5", "SHA1", "SHA256", "SHA384", "SHA512"}) {
        SCOPED_TRACE(name);
        const EVP_MD* hash = EVP_get_digestbyname(name.c_str());
        // The second hash name, MD2, must have no effect, since the first one counts; the empty
        // prepend adds nothing.
        Params params = {{SecretAppend, ascii("Y")},
                         {SecretPrepend, ascii("A")},
                         {HashAlgorithm, hashName({name.begin(), name.end()})},
                         {HashAlgorithm, hashName(L"MD2")},
                         {SecretPrepend, {}},
                         {SecretPrepend, ascii("B")},
                         {SecretAppend, ascii("Z")}};
        EXPECT_EQ(derived(kP256, KdfType::Hash, params, secret), referenceHash(hash, framed));
        EXPECT_EQ(derived(kP256, KdfType::HmacWithSecretAsKey, params, secret), referenceHmac(hash, secret, framed));
        // Added only now, because HmacWithSecretAsKey refuses a list that holds an HmacKey.
        params.emplace_back(HmacKey, ascii("key"));
        EXPECT_EQ(derived(kP256, KdfType::Hmac, params, secret), referenceHmac(hash, ascii("key"), framed));
    }
}

TEST_F(Kdf, TlsPrfAndConcatenationAgreeWithOpenSslOnEveryCurve) {
    // The concatenation takes its hash from the curve, and the key is as long as that hash.
    const std::tuple<uint32_t, const char*, size_t> cases[] = {
        {256, "SHA256", 32}, {384, "SHA384", 48}, {521, "SHA512", 64}};
    for (const auto& [bits, hash, size] : cases) {
        const char* oid = nrv_eccCurve_oid(bits);
        const Bytes secret = noise((bits + 7) / 8);
        const Bytes label = ascii("master secret");
        // The label goes before the seed although the list has them the other way round, and the
        // key is 48 bytes on every curve.
        EXPECT_EQ(derived(oid, KdfType::TlsPrf, {{TlsPrfSeed, noise(64, 2)}, {TlsPrfLabel, label}}, secret),
                  referenceKdf("TLS1-PRF", "MD5-SHA1", secret, "seed", label + noise(64, 2), 48));

        // The fields are joined in a fixed order, algorithm, party U, party V, whatever their
        // order in the list.
        Params params = {{PartyVInfo, ascii("V")}, {PartyUInfo, ascii("U")}, {AlgorithmId, ascii("A")}};
        EXPECT_EQ(derived(oid, KdfType::Sp80056aConcat, params, secret),
                  referenceKdf("SSKDF", hash, secret, "info", ascii("AUV"), size));
        // Public information comes before private, though the list now starts with the private
        // one.
        params.insert(params.begin(), {{SuppPrivInfo, ascii("private")}, {SuppPubInfo, ascii("public")}});
        EXPECT_EQ(derived(oid, KdfType::Sp80056aConcat, params, secret),
                  referenceKdf("SSKDF", hash, secret, "info", ascii("AUVpublicprivate"), size));
    }
}

TEST_F(Kdf, UnsuitableRequestsAreRefused) {
    const Bytes some = ascii("x");
    // In order: an HMAC without its key, a key where the secret serves as one, a PRF without a
    // seed, a concatenation without party V, and an unknown type. The last two show that a hash
    // name must match as a whole and may not be empty.
    const std::tuple<KdfType, Params, VxResult> cases[] = {
        {KdfType::Hmac, {}, VXR_BAD_ARGUMENT},
        {KdfType::HmacWithSecretAsKey, {{HmacKey, some}}, VXR_BAD_ARGUMENT},
        {KdfType::TlsPrf, {{TlsPrfLabel, some}}, VXR_BAD_ARGUMENT},
        {KdfType::Sp80056aConcat, {{AlgorithmId, some}, {PartyUInfo, some}}, VXR_BAD_ARGUMENT},
        {KdfType{6}, {}, VXR_BAD_ARGUMENT},
        {KdfType::Hash, {{HashAlgorithm, hashName(L"SHA256_AND_MORE")}}, VXR_NOT_SUPPORTED},
        {KdfType::Hash, {{HashAlgorithm, {}}}, VXR_NOT_SUPPORTED},
    };
    Digest key;
    for (const auto& [type, params, result] : cases) EXPECT_EQ(derive(kP256, type, params, noise(32), key), result);
    // 28 bytes are the right width for P-224, so it is the curve that is refused.
    EXPECT_EQ(derive("1.3.132.0.33", KdfType::Hash, {}, noise(28), key), VXR_NOT_SUPPORTED);
    // One byte less than the field of P-256.
    EXPECT_EQ(derive(kP256, KdfType::Hash, {}, noise(31), key), VXR_BAD_ARGUMENT);
    EXPECT_TRUE(key.empty());
}

TEST_F(Kdf, AListThatCannotBeReadIsRefused) {
    // The address is reserved but not committed, so a read there faults; the function must return
    // an error instead of crashing.
    const void* unreadable = VirtualAlloc(nullptr, 1, MEM_RESERVE, PAGE_NOACCESS);
    const KdfParam dangling = {4, SecretAppend, unreadable};
    // In turn: a first number other than 0, a count of 1 without entries, entries that cannot be
    // read, and a readable entry whose 4-byte value cannot be.
    const KdfParamList lists[] = {
        {1, 0, nullptr}, {0, 1, nullptr}, {0, 1, static_cast<const KdfParam*>(unreadable)}, {0, 1, &dangling}};
    Digest key;
    for (const KdfParamList& list : lists)
        EXPECT_EQ(kdfDeriveKey(kP256, KdfType::Hash, &list, noise(32), key), VXR_BAD_ARGUMENT);
    EXPECT_EQ(kdfDeriveKey(kP256, KdfType::Hash, nullptr, noise(32), key), VXR_BAD_ARGUMENT);
}

}  // namespace
