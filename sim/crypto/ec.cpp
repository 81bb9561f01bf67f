#include "crypto/ec.h"

#include "crypto/openssl.h"

#include <openssl/ec.h>
#include <openssl/objects.h>

namespace sim {
namespace {

using Point = Owned<EC_POINT, EC_POINT_free>;
using EcKey = Owned<EC_KEY, EC_KEY_free>;
using Signature = Owned<ECDSA_SIG, ECDSA_SIG_free>;

struct Curve {
    const EC_GROUP* group;  // lives as long as the process
    std::map<uint8_t, Bytes> domain;
};

Bytes encode(const EC_GROUP* group, const EC_POINT* point) {
    Bytes bytes(1 + 2 * fieldSize(EC_GROUP_get_degree(group)));
    check(EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, bytes.data(), bytes.size(), nullptr));
    return bytes;
}

// Null for anything but an uncompressed point of the curve.
Point decode(const EC_GROUP* group, ByteView bytes) {
    Point point(EC_POINT_new(group));
    if (bytes.empty() || bytes[0] != kUncompressedPoint) return nullptr;
    if (!EC_POINT_oct2point(group, point.get(), bytes.data(), bytes.size(), nullptr)) return nullptr;
    return point;
}

Curve makeCurve(int nid) {
    const EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
    const size_t size = fieldSize(EC_GROUP_get_degree(group));
    const Number p = newNumber();
    const Number a = newNumber();
    const Number b = newNumber();
    check(EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), nullptr));
    const ASN1_OBJECT* oid = OBJ_nid2obj(nid);
    return {group,
            {{part::kCurveOid, copyOf({OBJ_get0_data(oid), OBJ_length(oid)})},
             {part::kFieldPrime, bytesOf(p.get(), size)},
             {part::kCoefficientA, bytesOf(a.get(), size)},
             {part::kCoefficientB, bytesOf(b.get(), size)},
             {part::kGenerator, encode(group, EC_GROUP_get0_generator(group))},
             {part::kOrder, bytesOf(EC_GROUP_get0_order(group), size)},
             {part::kCofactor, bytesOf(EC_GROUP_get0_cofactor(group), 1)}}};
}

const Curve& curveOf(uint16_t bits) {
    static const std::map<uint16_t, Curve> curves = {
        {256, makeCurve(NID_X9_62_prime256v1)}, {384, makeCurve(NID_secp384r1)}, {521, makeCurve(NID_secp521r1)}};
    return curves.at(bits);
}

EcKey newKey(uint16_t bits) {
    EcKey key(EC_KEY_new());
    check(EC_KEY_set_group(key.get(), curveOf(bits).group));
    return key;
}

}  // namespace

bool isCurveSize(size_t bits) {
    return bits == 256 || bits == 384 || bits == 521;
}

size_t fieldSize(uint16_t bits) {
    return (bits + 7) / 8;
}

Hash hashOfCurve(uint16_t bits) {
    if (bits == 256) return Hash::Sha256;
    return bits == 384 ? Hash::Sha384 : Hash::Sha512;
}

const std::map<uint8_t, Bytes>& domainOf(uint16_t bits) {
    return curveOf(bits).domain;
}

EcPair generateEcPair(uint16_t bits) {
    const EcKey key = newKey(bits);
    check(EC_KEY_generate_key(key.get()));
    return {bytesOf(EC_KEY_get0_private_key(key.get()), fieldSize(bits)),
            encode(curveOf(bits).group, EC_KEY_get0_public_key(key.get()))};
}

std::optional<Bytes> publicPointOf(uint16_t bits, ByteView scalar) {
    const EC_GROUP* group = curveOf(bits).group;
    const Number d = numberOf(scalar);
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group)) >= 0) return std::nullopt;
    const Point point(EC_POINT_new(group));
    check(EC_POINT_mul(group, point.get(), d.get(), nullptr, nullptr, nullptr));
    return encode(group, point.get());
}

Bytes ecdsaSign(uint16_t bits, ByteView scalar, ByteView hash) {
    const EcKey key = newKey(bits);
    check(EC_KEY_set_private_key(key.get(), numberOf(scalar).get()));
    const Signature signature(ECDSA_do_sign(hash.data(), static_cast<int>(hash.size()), key.get()));
    check(signature != nullptr);
    const size_t size = fieldSize(bits);
    return join({bytesOf(ECDSA_SIG_get0_r(signature.get()), size), bytesOf(ECDSA_SIG_get0_s(signature.get()), size)});
}

bool ecdsaVerify(uint16_t bits, ByteView point, ByteView hash, ByteView signature) {
    const size_t size = fieldSize(bits);
    const Point decoded = decode(curveOf(bits).group, point);
    if (!decoded || signature.size() != 2 * size) return false;
    const EcKey key = newKey(bits);
    const Signature pair(ECDSA_SIG_new());
    check(EC_KEY_set_public_key(key.get(), decoded.get()));
    check(ECDSA_SIG_set0(pair.get(), numberOf(signature.first(size)).release(),
                         numberOf(signature.last(size)).release()));
    return ECDSA_do_verify(hash.data(), static_cast<int>(hash.size()), pair.get(), key.get()) == 1;
}

std::optional<Bytes> ecdh(uint16_t bits, ByteView scalar, ByteView peer) {
    const EC_GROUP* group = curveOf(bits).group;
    const Point theirs = decode(group, peer);
    if (!theirs) return std::nullopt;
    const Point shared(EC_POINT_new(group));
    check(EC_POINT_mul(group, shared.get(), nullptr, theirs.get(), numberOf(scalar).get(), nullptr));
    const Bytes point = encode(group, shared.get());
    return copyOf(ByteView(point).subspan(1, fieldSize(bits)));
}

}  // namespace sim
