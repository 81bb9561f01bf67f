// Curve points and keys as the engine holds them: plain values that wipe themselves.
#pragma once

#include "CRYPTO/curves.h"

// Empty until one of the two functions below has filled it.
struct NrvEccPoint {
    EcPointBytes encoded;  // 04 || X || Y

    size_t coordinateSize() const { return encoded.size() / 2; }
    ByteView x() const { return encoded.view().last(2 * coordinateSize()).first(coordinateSize()); }
    ByteView y() const { return encoded.view().last(coordinateSize()); }
};

// VXR_BAD_DATA for a compressed point, coordinates of unequal sizes, or a point larger than any curve of ours has.
// Whether the point lies on a curve shows when it is used.
[[nodiscard]] VxResult nrv_eccPoint_fromBytes(NrvEccPoint& point, ByteView encoded);
[[nodiscard]] VxResult nrv_eccPoint_fromXY(NrvEccPoint& point, ByteView x, ByteView y);

bool nrv_eccPoint_equals(const NrvEccPoint& point, ByteView encoded);

struct NrvEccKey {
    NrvEccDomain domain;
    NrvEccPoint point;
    EcNumber privateKey;  // empty in a public key
};

// Copies an encoded point and, for a key pair, the private key. VXR_BAD_DATA when either is malformed.
[[nodiscard]] VxResult nrv_eccKey_create(NrvEccKey& key, const NrvEccDomain& domain, ByteView point,
                                         ByteView privateKey = {});
[[nodiscard]] VxResult nrv_eccKey_generateKey(const NrvEccDomain& domain, NrvEccKey& key);

[[nodiscard]] VxResult nrv_eccKey_sign(const NrvEccKey& key, ByteView hash, EcSignature& signature);
[[nodiscard]] VxResult nrv_eccKey_derive(const NrvEccKey& key, const NrvEccPoint& peer, EcNumber& secret);

// CKR_SIGNATURE_INVALID unless the signature is good.
[[nodiscard]] VxResult nrv_eccKey_verify(const NrvEccKey& key, ByteView hash, ByteView signature);
