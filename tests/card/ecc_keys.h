// The elliptic-curve keys that the card makes and uses, and the derivations of an agreement, as OpenSSL sees them.
#pragma once

#include "card/rsa_keys.h"
#include "windows/minidriver.h"

// One of the three curves, with its key specs and CNG's blob magics.
struct Curve {
    const char* name;  // OpenSSL's
    size_t bits;
    size_t size;  // of a coordinate
    DWORD ecdsa;
    DWORD ecdh;

    DWORD keySpec(bool signs) const { return signs ? ecdsa : ecdh; }
};
extern const Curve kP256, kP384, kP521;

// A CNG public-key blob of ECDSA or ECDH: magic, size, X, Y. Null for anything else.
PublicKey keyOfEccBlob(const Bytes& blob);

// The point 04 || X || Y.
Bytes pointOf(EVP_PKEY* key);

// A signature as CNG gives it: r || s, each of the curve's size.
bool verifiesEcdsa(EVP_PKEY* key, const Bytes& hash, const Bytes& signature);

// A new key of the host as CNG's private-key blob, and its public blob.
struct HostEccKey {
    Bytes privateBlob;
    Bytes publicBlob;
    PublicKey key;
};
HostEccKey makeEccKey(const Curve& curve, bool signs);

// A copy of some bytes that ends where the caller's memory ends: one byte further is no longer readable.
class BytesAtPageEnd {
public:
    explicit BytesAtPageEnd(const Bytes& bytes);
    ~BytesAtPageEnd();
    BytesAtPageEnd(const BytesAtPageEnd&) = delete;
    BytesAtPageEnd& operator=(const BytesAtPageEnd&) = delete;

    BYTE* data() const { return data_; }

private:
    BYTE* pages_ = nullptr;
    BYTE* data_ = nullptr;
};

Bytes ecdhSecret(EVP_PKEY* ours, EVP_PKEY* peer);

Bytes digest(const char* hash, const Bytes& data);
Bytes hmac(const char* hash, const Bytes& key, const Bytes& data);
// TLS 1.0's PRF, of 48 bytes.
Bytes tls10Prf(const Bytes& secret, const Bytes& label, const Bytes& seed);
// The single-step concatenation KDF of SP 800-56A, one block of the hash.
Bytes concatKdf(const char* hash, const Bytes& secret, const Bytes& otherInfo);
