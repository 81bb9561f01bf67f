/*
 * Keeps the numbers of three prime-field curves as byte arrays built at compile time and joins
 * each set with its CNG names, blob magics and hash into one row of a constant table. The lookups
 * walk that table by dotted OID or by bit length and hand out pointers into it, which stay good
 * for the whole run and are not the caller's to free. The two domain functions at the end work on
 * whatever domain they are given, from the table or not.
 */
#include "CRYPTO/curves.h"

#include <bit>

#include "TOOL/base/big_endian.h"
#include "TOOL/base/hex.h"

namespace {

// The domain parameters of SEC 2 and FIPS 186-4.
constexpr auto kP256Oid = hexBytes("06082A8648CE3D030107");
constexpr auto kP256Prime = hexBytes("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
// In all three curves a is p - 3, so it differs from the prime only in its last byte, FC for FF.
constexpr auto kP256A = hexBytes("FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC");
constexpr auto kP256B = hexBytes("5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B");
constexpr auto kP256Generator = hexBytes(
    "04"
    "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
    "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5");
constexpr auto kP256Order = hexBytes("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");

constexpr auto kP384Oid = hexBytes("06052B81040022");
constexpr auto kP384Prime =
    hexBytes("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFF");
constexpr auto kP384A =
    hexBytes("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFFFF0000000000000000FFFFFFFC");
constexpr auto kP384B =
    hexBytes("B3312FA7E23EE7E4988E056BE3F82D19181D9C6EFE8141120314088F5013875AC656398D8A2ED19D2A85C8EDD3EC2AEF");
constexpr auto kP384Generator = hexBytes(
    "04"
    "AA87CA22BE8B05378EB1C71EF320AD746E1D3B628BA79B9859F741E082542A385502F25DBF55296C3A545E3872760AB7"
    "3617DE4A96262C6F5D9E98BF9292DC29F8F41DBD289A147CE9DA3113B5F0B8C00A60B1CE1D7E819D7A431D7C90EA0E5F");
constexpr auto kP384Order =
    hexBytes("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC7634D81F4372DDF581A0DB248B0A77AECEC196ACCC52973");

constexpr auto kP521Oid = hexBytes("06052B81040023");
// 521 bits are 65 bytes and one bit more, so the numbers take 66 bytes and the prime begins with
// 01.
constexpr auto kP521Prime = hexBytes(
    "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
constexpr auto kP521A = hexBytes(
    "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC");
// The leading 00 stays, so that b is as long as the prime. Serializing takes these bytes as they
// stand.
constexpr auto kP521B = hexBytes(
    "0051953EB9618E1C9A1F929A21A0B68540EEA2DA725B99B315F3B8B489918EF109"
    "E156193951EC7E937B1652C0BD3BB1BF073573DF883D2C34F1EF451FD46B503F00");
constexpr auto kP521Generator = hexBytes(
    "04"
    "00C6858E06B70404E9CD9E3ECB662395B4429C648139053FB521F828AF606B4D3D"
    "BAA14B5E77EFE75928FE1DC127A2FFA8DE3348B3C1856A429BF97E7E31C2E5BD66"
    "011839296A789A3BC0045C8A5FB42C7D1BD998F54449579B446817AFBD17273E66"
    "2C97EE72995EF42640C550B9013FAD0761353C7086A272C24088BE94769FD16650");
constexpr auto kP521Order = hexBytes(
    "01FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "FA51868783BF2F966B7FCC0148F709A5D03BB5C9B8899C47AEBB6FB71E91386409");

constexpr ByteArray<1> kCofactor = {1};

// Four characters as the little-endian number that they make at the front of a blob.
consteval uint32_t blobMagic(const char (&text)[5]) {
    // On a little-endian host the first character lands in the lowest byte: "ECS1" gives
    // 0x31534345. The terminating zero is left out.
    return std::bit_cast<uint32_t>(std::array{text[0], text[1], text[2], text[3]});
}

// The inner braces fill p, a, b, generator, order and cofactor, in that order. All six are byte
// views, so the compiler would not notice two that changed places. The views borrow the arrays
// above, which therefore must be static.
constexpr EcCurveInfo kCurves[] = {
    {
        .oid = "1.2.840.10045.3.1.7",
        .bits = 256,
        .hash = sha256Init,
        .ecdsa = {L"ECDSA_P256", blobMagic("ECS1"), blobMagic("ECS2")},
        .ecdh = {L"ECDH_P256", blobMagic("ECK1"), blobMagic("ECK2")},
        .domain = {{kP256Prime, kP256A, kP256B, kP256Generator, kP256Order, kCofactor}, kP256Oid},
    },
    {
        .oid = "1.3.132.0.34",
        .bits = 384,
        .hash = sha384Init,
        .ecdsa = {L"ECDSA_P384", blobMagic("ECS3"), blobMagic("ECS4")},
        .ecdh = {L"ECDH_P384", blobMagic("ECK3"), blobMagic("ECK4")},
        .domain = {{kP384Prime, kP384A, kP384B, kP384Generator, kP384Order, kCofactor}, kP384Oid},
    },
    {
        .oid = "1.3.132.0.35",
        .bits = 521,
        .hash = sha512Init,
        .ecdsa = {L"ECDSA_P521", blobMagic("ECS5"), blobMagic("ECS6")},
        .ecdh = {L"ECDH_P521", blobMagic("ECK5"), blobMagic("ECK6")},
        .domain = {{kP521Prime, kP521A, kP521B, kP521Generator, kP521Order, kCofactor}, kP521Oid},
    },
};

}  // namespace

std::span<const EcCurveInfo> ecCurves() {
    return kCurves;
}

const EcCurveInfo* ecCurveInfo(std::string_view oid) {
    for (const EcCurveInfo& curve : kCurves) {
        if (curve.oid == oid) return &curve;
    }
    return nullptr;
}

// The match is exact: 521 finds P-521, while its rounded size of 528 finds nothing.
const EcCurveInfo* ecCurveInfoByBits(size_t bits) {
    for (const EcCurveInfo& curve : kCurves) {
        if (curve.bits == bits) return &curve;
    }
    return nullptr;
}

uint32_t ecCurveBits(std::string_view oid) {
    const EcCurveInfo* curve = ecCurveInfo(oid);
    return curve != nullptr ? curve->bits : 0;
}

// Comes from the prime's length: 66 for P-521, where 521 / 8 would give 65.
size_t ecCurveBytes(std::string_view oid) {
    const EcCurveInfo* curve = ecCurveInfo(oid);
    return curve != nullptr ? curve->domain.fieldSize() : 0;
}

const NrvEccDomain* nrv_eccCurve_byBits(size_t bits) {
    const EcCurveInfo* curve = ecCurveInfoByBits(bits);
    return curve != nullptr ? &curve->domain : nullptr;
}

const char* nrv_eccCurve_oid(size_t bits) {
    const EcCurveInfo* curve = ecCurveInfoByBits(bits);
    return curve != nullptr ? curve->oid : nullptr;
}

// The generator is compared as one long number. Its first byte is 04, so zeros inside X or Y still
// count.
bool nrv_eccDomain_equals(const NrvEccDomain& first, const NrvEccDomain& second) {
    return beEqualIgnoringZeros(first.p, second.p) && beEqualIgnoringZeros(first.order, second.order) &&
           beEqualIgnoringZeros(first.a, second.a) && beEqualIgnoringZeros(first.b, second.b) &&
           beEqualIgnoringZeros(first.generator, second.generator) &&
           beEqualIgnoringZeros(first.cofactor, second.cofactor);
}

// The cofactor and the OID are left out. The numbers are joined without lengths or trimming, 32 +
// 32 + 32 + 65 + 32 = 193 bytes for P-256, so two domains that compare equal can still serialize
// differently if one has extra leading zeros. Joining aside leaves `out` as it was on failure.
VxResult nrv_eccDomain_serialize(const NrvEccDomain& domain, Buffer& out) {
    Buffer joined;
    for (const ByteView part : {domain.p, domain.a, domain.b, domain.generator, domain.order})
        VX_TRY(joined.append(part));
    out = std::move(joined);
    return VXR_OK;
}
