// The RSA keys that the card makes and uses, as OpenSSL sees them.
#pragma once

#include <openssl/evp.h>

#include <memory>

#include "support/bytes.h"

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PublicKey = std::unique_ptr<EVP_PKEY, KeyFree>;

// A CryptoAPI PUBLICKEYBLOB; null for anything else.
PublicKey keyOfPublicBlob(const Bytes& blob);

Bytes modulusOf(EVP_PKEY* key);

// PKCS #1 v1.5 of a SHA-256 hash, or PSS with a salt of the hash's length.
bool verifies(EVP_PKEY* key, const Bytes& sha256, const Bytes& signature, bool pss = false);

// PKCS #1 v1.5 type 2, or OAEP with SHA-1 and no label.
Bytes encrypt(EVP_PKEY* key, const Bytes& message, bool oaep = false);

// The raw RSA operation on a block of the modulus' length.
Bytes rawEncrypt(EVP_PKEY* key, const Bytes& block);

Bytes sha256(const Bytes& data);

// A new key as a CryptoAPI PRIVATEKEYBLOB, and its public half.
struct HostKey {
    Bytes privateBlob;
    PublicKey key;
};
HostKey makePrivateBlob(int bits, bool signature, unsigned exponent = 65537);
