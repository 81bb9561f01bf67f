// Curves and points as CKA_EC_PARAMS, CKA_EC_POINT and certificates hold them.
#pragma once

#include "TOOL/base/bytes.h"
#include "TOOL/base/vector.h"

struct Asn1Curve {
    const char* oid;
    uint32_t bits;

    constexpr size_t coordinateSize() const { return (bits + 7) / 8; }
};

// P-256, P-384 or P-521, from a whole OID element or by size; null for any other.
const Asn1Curve* asn1NamedCurve(ByteView oidElement);
const Asn1Curve* asn1CurveOfSize(uint32_t bits);

// X and Y of an uncompressed point: 04, X, Y. Empty for anything else.
ByteView ecPointCoordinates(ByteView point);

// X and Y, or X alone, of an OCTET STRING that holds an uncompressed point. Empty for anything else.
ByteView asn1EcPoint(ByteView octetString);
ByteView asn1EcPointX(ByteView octetString);

// Room for a point of P-521.
using EcPointElement = BoundedVector<uint8_t, 136>;

// The OCTET STRING of the point whose X and Y are in `coordinates`, which must have the size that `bits` asks for.
[[nodiscard]] bool derWriteEcPoint(uint32_t bits, ByteView coordinates, EcPointElement& element);
