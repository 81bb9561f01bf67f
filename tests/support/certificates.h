// Keys, certificates and certificate bags that OpenSSL makes while the test runs. A failure throws.
//
//     Bytes logon = makeCertificate({.key = rsaPublicKey(modulus), .extendedKeyUsage = "msSmartcardLogin",
//                                    .upn = "ada@example.test"});
#pragma once

#include <openssl/types.h>

#include <memory>

#include "support/bytes.h"

using TestKey = std::shared_ptr<EVP_PKEY>;

TestKey makeRsaKey(unsigned bits);
TestKey makeEcKey(unsigned bits);  // on P-256, P-384 or P-521

// For a key whose private half stays on a card. The modulus is big-endian, and the point is 04 || X || Y.
TestKey rsaPublicKey(const Bytes& modulus, uint32_t exponent = 65537);
TestKey ecPublicKey(unsigned bits, const Bytes& point);

Bytes modulusOf(const TestKey& key);
Bytes pointOf(const TestKey& key);

// Names and values as OpenSSL's configuration files write them.
using NamedValues = std::vector<std::pair<std::string, std::string>>;

struct CertificateOptions {
    TestKey key = {};  // without one, a new key on P-256
    NamedValues subject = {{"CN", "Ada Tester"}};
    NamedValues issuer = {{"CN", "Test Authority"}};
    bool selfSigned = false;  // by `key` and under its own name; otherwise a throw-away key signs
    Bytes serial = {0x01};
    int64_t notBefore = 1577836800;  // 2020-01-01
    int64_t notAfter = 4102444800;   // 2100-01-01
    bool isCa = false;
    std::string keyUsage = {};          // "digitalSignature,keyEncipherment"
    std::string extendedKeyUsage = {};  // "clientAuth,1.3.6.1.4.1.311.20.2.2"
    std::string upn = {};
    NamedValues extensions = {};  // {"1.2.3.4", "critical,DER:0500"}
};

// In DER.
Bytes makeCertificate(const CertificateOptions& options = {});

// PKCS#7 SignedData without a signer.
Bytes makeCertificateBag(const std::vector<Bytes>& certificates);
std::vector<Bytes> certificatesInBag(const Bytes& bag);

// As Windows stores a certificate in a card's file when the card does not compress it: 01 00, the length, the zlib
// stream. Expanding gives nothing for bytes that are not such a file.
Bytes compressed(const Bytes& certificate);
Bytes expanded(const Bytes& stored);
