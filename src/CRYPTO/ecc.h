// Elliptic-curve arithmetic on the host. Curves, keys and points are byte strings, so that no caller meets OpenSSL.
//
// Numbers are big-endian and points are 04 || X || Y. What OpenSSL refuses, such as a point that is not on the curve,
// gives VXR_GENERAL. Outputs change only on success.
#pragma once

#include "TOOL/base/buffer.h"

inline constexpr uint8_t kUncompressedPoint = 0x04;
inline constexpr size_t kMaxEcFieldSize = 66;

constexpr size_t ecPointSize(size_t fieldSize) {
    return 1 + 2 * fieldSize;
}

using EcNumber = Secret<kMaxEcFieldSize>;
using EcPointBytes = Secret<ecPointSize(kMaxEcFieldSize)>;
using EcSignature = Secret<2 * kMaxEcFieldSize>;  // r || s, each of the field's size

// A curve over a prime field.
struct EcCurveParams {
    ByteView p;
    ByteView a;
    ByteView b;
    ByteView generator;
    ByteView order;
    ByteView cofactor;

    constexpr size_t fieldSize() const { return p.size(); }
};

size_t eccBitLength(ByteView number);

// The private key comes without leading zero bytes. VXR_FAILED when OpenSSL fails.
[[nodiscard]] VxResult eccSwGenerateKeyPair(const EcCurveParams& curve, EcPointBytes& point, EcNumber& privateKey);

// The secret is the X coordinate of the product, in the field's size.
[[nodiscard]] VxResult eccSwComputeECDH(const EcCurveParams& curve, ByteView ourPoint, ByteView ourPrivate,
                                        ByteView peerPoint, EcNumber& secret);

[[nodiscard]] VxResult eccSwSign(const EcCurveParams& curve, ByteView ourPoint, ByteView ourPrivate, ByteView digest,
                                 EcSignature& signature);

// CKR_SIGNATURE_INVALID unless the signature is good.
[[nodiscard]] VxResult eccSwVerify(const EcCurveParams& curve, ByteView point, ByteView signature, ByteView digest);
