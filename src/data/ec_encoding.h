// Curves and points as CKA_EC_PARAMS, CKA_EC_POINT and certificates hold them.
#pragma once

#include "CRYPTO/curves.h"
#include "TOOL/base/vector.h"

// The curve that a whole OID element names; null unless it is one of ours.
const EcCurveInfo* asn1NamedCurve(ByteView oidElement);

// X and Y of an uncompressed point: 04, X, Y. Empty for anything else.
ByteView ecPointCoordinates(ByteView point);

// X and Y, or X alone, of an OCTET STRING that holds an uncompressed point. Empty for anything else.
ByteView asn1EcPoint(ByteView octetString);
ByteView asn1EcPointX(ByteView octetString);

// The largest point, behind a tag and two bytes of length.
inline constexpr size_t kMaxEcPointElementSize = 3 + ecPointSize(kMaxEcFieldSize);
using EcPointElement = BoundedVector<uint8_t, kMaxEcPointElementSize>;

// The OCTET STRING of the point whose X and Y are in `coordinates`, which must have the size that `bits` asks for.
[[nodiscard]] bool derWriteEcPoint(uint32_t bits, ByteView coordinates, EcPointElement& element);
