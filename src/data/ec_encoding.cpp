#include "data/ec_encoding.h"

#include "data/der_writer.h"
#include "data/oid.h"

const EcCurveInfo* asn1NamedCurve(ByteView oidElement) {
    DerElement oid;
    if (!derOpen(DerTag::Oid, oid, oidElement)) return nullptr;
    for (const EcCurveInfo& curve : ecCurves()) {
        if (derOidEquals(oid, curve.oid)) return &curve;
    }
    return nullptr;
}

ByteView ecPointCoordinates(ByteView point) {
    if (point.empty() || point[0] != kUncompressedPoint) return {};
    const size_t smallest = ecPointSize(ecCurves().front().domain.fieldSize());
    return point.size() >= smallest && point.size() % 2 == 1 ? point.subspan(1) : ByteView();
}

ByteView asn1EcPoint(ByteView octetString) {
    DerElement point;
    return derOpen(DerTag::OctetString, point, octetString) ? ecPointCoordinates(point.value) : ByteView();
}

ByteView asn1EcPointX(ByteView octetString) {
    const ByteView coordinates = asn1EcPoint(octetString);
    return coordinates.first(coordinates.size() / 2);
}

bool derWriteEcPoint(uint32_t bits, ByteView coordinates, EcPointElement& element) {
    if (coordinates.size() != 2 * ((size_t{bits} + 7) / 8)) return false;
    ByteArray<kMaxEcPointElementSize> room;
    ByteWriter out(room);
    const size_t start = derPutTagStart(out, DerTag::OctetString);
    out.u8(kUncompressedPoint).bytes(coordinates);
    derFixLength(out, start);
    return out.ok() && element.assign(out.written());
}
