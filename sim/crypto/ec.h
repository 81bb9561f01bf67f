// The curves P-256, P-384 and P-521, named by their size in bits. Points are 04 || X || Y, signatures r || s.
#pragma once

#include "crypto/symmetric.h"

namespace sim {

// The tags of a curve's domain parameters among the parts of a key.
namespace part {
inline constexpr uint8_t kCurveOid = 0x06;
inline constexpr uint8_t kFieldPrime = 0x81;
inline constexpr uint8_t kCoefficientA = 0x82;
inline constexpr uint8_t kCoefficientB = 0x83;
inline constexpr uint8_t kGenerator = 0x84;
inline constexpr uint8_t kOrder = 0x85;
inline constexpr uint8_t kCofactor = 0x87;
}  // namespace part

inline constexpr uint8_t kUncompressedPoint = 0x04;

bool isCurveSize(size_t bits);
size_t fieldSize(uint16_t bits);
Hash hashOfCurve(uint16_t bits);
// The seven parts above; the OID as its content octets.
const std::map<uint8_t, Bytes>& domainOf(uint16_t bits);

struct EcPair {
    Bytes scalar;
    Bytes point;
};

EcPair generateEcPair(uint16_t bits);
// Nothing for a scalar that is zero or not below the order.
std::optional<Bytes> publicPointOf(uint16_t bits, ByteView scalar);

Bytes ecdsaSign(uint16_t bits, ByteView scalar, ByteView hash);
bool ecdsaVerify(uint16_t bits, ByteView point, ByteView hash, ByteView signature);
// The X coordinate; nothing for a peer that is not on the curve.
std::optional<Bytes> ecdh(uint16_t bits, ByteView scalar, ByteView peer);

}  // namespace sim
