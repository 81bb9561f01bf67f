/*
 * Fills and compares uncompressed points by their form alone, without any curve arithmetic.
 */
#include "CRYPTO/ecc_key.h"

#include "TOOL/base/big_endian.h"

VxResult nrv_eccPoint_fromBytes(NrvEccPoint& point, ByteView encoded) {
    // The parity test comes first because it also refuses empty input, which has no first byte. 65
    // bytes pass, 64 do not.
    if (encoded.size() % 2 == 0 || encoded[0] != kUncompressedPoint) return VXR_BAD_DATA;
    return point.encoded.assign(encoded) ? VXR_OK : VXR_BAD_DATA;
}

VxResult nrv_eccPoint_fromXY(NrvEccPoint& point, ByteView x, ByteView y) {
    EcPointBytes encoded;
    if (x.size() != y.size() || !encoded.assign({&kUncompressedPoint, 1}) || !encoded.append(x) || !encoded.append(y)) {
        return VXR_BAD_DATA;
    }
    point.encoded = encoded;
    return VXR_OK;
}

bool nrv_eccPoint_equals(const NrvEccPoint& point, ByteView encoded) {
    return !point.encoded.empty() && beEqualIgnoringZeros(point.encoded, encoded);
}
