/*
 * Makes keys, X.509 certificates and PKCS#7 bags with OpenSSL, and packs certificates with zlib.
 * New OpenSSL objects pass through `own`, which ties them to their release function, and `require`
 * turns a failed call into an exception, so leaving a function halfway still frees what it made.
 * Results leave as DER through `encode`, and DER comes back through `decode`. The two public-key
 * functions collect parameters in a builder, from which publicKeyFrom makes the key.
 */
#include "support/certificates.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <zlib.h>
#include <stdexcept>

namespace {

void require(bool succeeded) {
    // ERR_get_error takes the oldest error off the thread's queue. The text lies in a static
    // buffer of OpenSSL, and is copied into the exception here.
    if (!succeeded) throw std::runtime_error(std::string("OpenSSL: ") + ERR_error_string(ERR_get_error(), nullptr));
}

template <typename T>
std::shared_ptr<T> own(T* object, void (*release)(T*)) {
    // OpenSSL reports a failed construction or parse as null, so callers can pass a result
    // straight in without a check of their own.
    require(object != nullptr);
    return {object, release};
}

template <typename T>
Bytes encode(const T* object, int (*toDer)(const T*, uint8_t**)) {
    // With a null output, an i2d function only returns the size. The second call writes and moves
    // the pointer past the end, which is why it gets a cursor of its own.
    const int size = toDer(object, nullptr);
    require(size > 0);
    Bytes der(size);
    uint8_t* cursor = der.data();
    toDer(object, &cursor);
    return der;
}

template <typename T>
T* decode(const Bytes& der, T* (*fromDer)(T**, const uint8_t**, long)) {
    const uint8_t* cursor = der.data();
    // Gives null for bytes that do not parse; the callers hand the result to `own`, which then
    // throws. The cursor is a copy because a d2i function advances it.
    return fromDer(nullptr, &cursor, static_cast<long>(der.size()));
}

std::shared_ptr<BIGNUM> numberOf(const Bytes& bytes) {
    return own(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), BN_free);
}

std::string curveName(unsigned bits) {
    return "P-" + std::to_string(bits);
}

TestKey publicKeyFrom(const char* algorithm, OSSL_PARAM_BLD* builder) {
    const auto parameters = own(OSSL_PARAM_BLD_to_param(builder), OSSL_PARAM_free);
    const auto context = own(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    require(EVP_PKEY_fromdata_init(context.get()) == 1);
    // Only the public part is imported, so the key can go into a certificate but cannot sign.
    require(EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, parameters.get()) == 1);
    return own(key, EVP_PKEY_free);
}

void fillName(X509_NAME* name, const NamedValues& parts) {
    for (const auto& [field, value] : parts) {
        // The -1 and 0 append each part as a new element of the name, so the order of `parts` is
        // the order in the certificate.
        require(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8, ascii(value).data(),
                                           static_cast<int>(value.size()), -1, 0));
    }
}

void addExtension(X509* certificate, const std::string& name, const std::string& value) {
    // An empty value means no extension, which lets makeCertificate pass its options on without
    // testing each one.
    if (value.empty()) return;
    X509V3_CTX context{};
    // Names the certificate as the subject, so that values computed from it, such as "hash" for
    // subjectKeyIdentifier, can be worked out.
    X509V3_set_ctx(&context, nullptr, certificate, nullptr, nullptr, 0);
    const auto extension = own(X509V3_EXT_nconf(nullptr, &context, name.c_str(), value.c_str()), X509_EXTENSION_free);
    // The certificate takes a copy, so the local extension is still freed here.
    require(X509_add_ext(certificate, extension.get(), -1));
}

}  // namespace

TestKey makeRsaKey(unsigned bits) {
    return own(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{bits}), EVP_PKEY_free);
}

TestKey makeEcKey(unsigned bits) {
    return own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveName(bits).c_str()), EVP_PKEY_free);
}

TestKey rsaPublicKey(const Bytes& modulus, uint32_t exponent) {
    const auto builder = own(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    // The builder keeps only a pointer to the number, which must therefore live until
    // publicKeyFrom has turned the builder into parameters. The same holds for the curve name and
    // the point in ecPublicKey.
    const auto n = numberOf(modulus);
    require(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()));
    require(OSSL_PARAM_BLD_push_uint32(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent));
    return publicKeyFrom("RSA", builder.get());
}

TestKey ecPublicKey(unsigned bits, const Bytes& point) {
    const auto builder = own(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    const std::string curve = curveName(bits);
    require(OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.c_str(), 0));
    require(OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()));
    return publicKeyFrom("EC", builder.get());
}

Bytes modulusOf(const TestKey& key) {
    BIGNUM* found = nullptr;
    // OpenSSL allocates the number because `found` is null, and the caller has to free it.
    require(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &found));
    const auto n = own(found, BN_free);
    // The size has no leading zero bytes: a 2048-bit modulus gives 256 bytes.
    Bytes modulus(BN_num_bytes(n.get()));
    BN_bn2bin(n.get(), modulus.data());
    return modulus;
}

Bytes pointOf(const TestKey& key) {
    // For an EC key this is the bare point, not a DER structure: 65 bytes on P-256, 1 + 32 + 32.
    return encode(key.get(), i2d_PublicKey);
}

Bytes makeCertificate(const CertificateOptions& options) {
    const TestKey key = options.key ? options.key : makeEcKey(256);
    const auto owner = own(X509_new(), X509_free);
    X509* certificate = owner.get();
    require(X509_set_version(certificate, X509_VERSION_3));
    require(BN_to_ASN1_INTEGER(numberOf(options.serial).get(), X509_get_serialNumber(certificate)));
    fillName(X509_get_subject_name(certificate), options.subject);
    fillName(X509_get_issuer_name(certificate), options.selfSigned ? options.subject : options.issuer);
    require(ASN1_TIME_set(X509_getm_notBefore(certificate), options.notBefore));
    require(ASN1_TIME_set(X509_getm_notAfter(certificate), options.notAfter));
    // Must come before the extensions, because some of their values are computed from this key.
    require(X509_set_pubkey(certificate, key.get()));

    addExtension(certificate, "basicConstraints", options.isCa ? "critical,CA:TRUE" : "");
    addExtension(certificate, "keyUsage", options.keyUsage);
    addExtension(certificate, "extendedKeyUsage", options.extendedKeyUsage);
    addExtension(certificate, "subjectAltName", options.upn.empty() ? "" : "otherName:msUPN;UTF8:" + options.upn);
    // These are appended, so a name that was already added above gives a second extension and does
    // not replace the first.
    for (const auto& [name, value] : options.extensions) addExtension(certificate, name, value);

    // Signing comes last, since the signature covers all the fields set above. A self-signed
    // certificate needs the private half in `key`; one made by rsaPublicKey or ecPublicKey will do
    // only when another key signs.
    require(X509_sign(certificate, (options.selfSigned ? key : makeEcKey(256)).get(), EVP_sha256()));
    return encode(certificate, i2d_X509);
}

Bytes makeCertificateBag(const std::vector<Bytes>& certificates) {
    const auto bag = own(PKCS7_new(), PKCS7_free);
    // The type comes first: both the content and the certificates are stored in the structure that
    // it creates.
    require(PKCS7_set_type(bag.get(), NID_pkcs7_signed));
    require(PKCS7_content_new(bag.get(), NID_pkcs7_data));
    for (const Bytes& der : certificates) {
        // The bag takes its own reference to the certificate, so the temporary owner can let go at
        // the end of the statement.
        require(PKCS7_add_certificate(bag.get(), own(decode(der, d2i_X509), X509_free).get()));
    }
    return encode(bag.get(), i2d_PKCS7);
}

std::vector<Bytes> certificatesInBag(const Bytes& bag) {
    const auto parsed = own(decode(bag, d2i_PKCS7), PKCS7_free);
    require(PKCS7_type_is_signed(parsed.get()));
    std::vector<Bytes> certificates;
    // A bag without certificates may have no list at all; sk_X509_num then returns -1 and the loop
    // does not run.
    for (int i = 0; i < sk_X509_num(parsed->d.sign->cert); ++i) {
        certificates.push_back(encode(sk_X509_value(parsed->d.sign->cert, i), i2d_X509));
    }
    return certificates;
}

Bytes compressed(const Bytes& certificate) {
    // compressBound gives the largest size the stream can need; `compress` then replaces it with
    // the real one, to which the buffer is cut.
    uLongf size = compressBound(certificate.size());
    Bytes stream(size);
    if (compress(stream.data(), &size, certificate.data(), certificate.size()) != Z_OK)
        throw std::runtime_error("zlib");
    stream.resize(size);
    // The length is that of the certificate before compression, low byte first: 1000 bytes
    // (0x03E8) give 01 00 E8 03.
    Bytes stored = {0x01, 0x00, static_cast<uint8_t>(certificate.size()),
                    static_cast<uint8_t>(certificate.size() >> 8)};
    stored.insert(stored.end(), stream.begin(), stream.end());
    return stored;
}

Bytes expanded(const Bytes& stored) {
    if (stored.size() < 4) return {};
    uLongf size = stored[2] | stored[3] << 8;
    Bytes certificate(size);
    // A stream that is damaged, or that expands to more than the header's length, gives an empty
    // result. A shorter one is cut to its real size below.
    if (uncompress(certificate.data(), &size, stored.data() + 4, stored.size() - 4) != Z_OK) return {};
    certificate.resize(size);
    return certificate;
}
