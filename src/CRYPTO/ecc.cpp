/*
 * Makes key pairs, shared secrets and signatures, and checks signatures, by turning byte strings
 * into OpenSSL objects for the length of one call. Each of the four operations first sets up the
 * thread's OpenSSL state, then builds the group from the curve's numbers, then the point or key on
 * it, and copies its results out last. No key or group is kept between calls; what stays is the
 * process-wide choice of random source, made once. The owning aliases free every object on each
 * early return.
 */
#include "CRYPTO/ecc.h"

#include <bit>
#include <climits>

// OpenSSL 3 has deprecated EC_KEY, whose successor would bring all of its providers into the library.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/rand.h>

#include "CRYPTO/random.h"
#include "TOOL/base/big_endian.h"
#include "windows/cached_fact.h"

namespace {

using Bignum = Unique<BIGNUM*, BN_clear_free>;
using Group = Unique<EC_GROUP*, EC_GROUP_free>;
using Point = Unique<EC_POINT*, EC_POINT_clear_free>;
using Key = Unique<EC_KEY*, EC_KEY_free>;
using Signature = Unique<ECDSA_SIG*, ECDSA_SIG_free>;

// A sound generator all but never draws zero once.
constexpr int kMaxScalarDraws = 8;

// OpenSSL draws the blinding of its multiplications and the nonces of its signatures from the process's one source
// too. Its own generator would seed itself through CryptoAPI, whose first context loads a provider library.
int hostRandomBytes(unsigned char* out, int size) {
    // OpenSSL expects 1 for success and 0 for failure, the reverse of a result code. An empty
    // request succeeds without a draw.
    if (size < 0) return 0;
    return size == 0 || rngGetBytes({out, static_cast<size_t>(size)}) == VXR_OK ? 1 : 0;
}

int hostRandomIsReady() {
    return 1;
}

// OpenSSL keeps the pointer to this table, not a copy, so the table must live as long as the
// process.
constexpr RAND_METHOD kHostRandom = {
    .seed = nullptr,
    .bytes = hostRandomBytes,
    .cleanup = nullptr,
    .add = nullptr,
    .pseudorand = hostRandomBytes,
    .status = hostRandomIsReady,
};

void useHostRandom() {
    RAND_set_rand_method(&kHostRandom);
}

// OpenSSL keeps errors and generators for each thread that calls it. The threads are the host's, so nothing may stay.
class OpenSslCall : Pinned {
public:
    // Each public operation that uses OpenSSL declares this object before its other locals. It is
    // therefore destroyed last, after the keys and numbers have been freed, and the thread's state
    // goes only when nothing needs it any more.
    OpenSslCall() {
        static constinit INIT_ONCE once = INIT_ONCE_STATIC_INIT;
        runOnce(once, useHostRandom);
    }
    ~OpenSslCall() { OPENSSL_thread_stop(); }
};

// Empty input gives the number 0, not null. Null means that the input was too long for an int or
// that memory ran out.
Bignum makeBignum(ByteView bytes) {
    if (bytes.size() > INT_MAX) return {};
    return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Pads on the left with zeros, so a 31-byte r in a 32-byte field starts with 00. A number too
// large for `out` fails instead of being cut.
bool writeBignum(const BIGNUM* number, MutableBytes out) {
    return BN_bn2binpad(number, out.data(), static_cast<int>(out.size())) >= 0;
}

// OpenSSL checks that the point is on the curve, but would also take the point at infinity.
Point makePoint(const EC_GROUP* group, ByteView encoded) {
    // The first byte also shuts out the compressed forms, 02 and 03. Infinity is encoded as a
    // single 00.
    if (encoded.empty() || encoded[0] != kUncompressedPoint) return {};
    Point point(EC_POINT_new(group));
    if (!point || !EC_POINT_oct2point(group, point.get(), encoded.data(), encoded.size(), nullptr)) return {};
    return point;
}

Group makeGroup(const EcCurveParams& curve) {
    const Bignum p = makeBignum(curve.p);
    const Bignum a = makeBignum(curve.a);
    const Bignum b = makeBignum(curve.b);
    const Bignum order = makeBignum(curve.order);
    const Bignum cofactor = makeBignum(curve.cofactor);
    // The field limit is what lets the callers' fixed buffers hold each coordinate of the curve.
    if (!p || !a || !b || !order || !cofactor || curve.fieldSize() > kMaxEcFieldSize) return {};

    Group group(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), nullptr));
    if (!group) return {};
    const Point generator = makePoint(group.get(), curve.generator);
    if (!generator || !EC_GROUP_set_generator(group.get(), generator.get(), order.get(), cofactor.get())) return {};
    return group;
}

Key makePublicKey(const EcCurveParams& curve, ByteView encodedPoint) {
    const Group group = makeGroup(curve);
    if (!group) return {};
    const Point point = makePoint(group.get(), encodedPoint);
    Key key(EC_KEY_new());
    // The key takes copies of the group and the point, so both locals may be freed on return. The
    // group has to be set first, because the point is copied by its rules.
    if (!point || !key || !EC_KEY_set_group(key.get(), group.get()) || !EC_KEY_set_public_key(key.get(), point.get())) {
        return {};
    }
    return key;
}

Key makeKeyPair(const EcCurveParams& curve, ByteView encodedPoint, ByteView privateKey) {
    Key key = makePublicKey(curve, encodedPoint);
    const Bignum scalar = makeBignum(privateKey);
    // The zero test also refuses an empty private key, so a public key cannot sign or derive.
    if (!key || !scalar || BN_is_zero(scalar.get()) || !EC_KEY_set_private_key(key.get(), scalar.get())) return {};
    return key;
}

// Splits r || s in the middle: 64 bytes give two numbers of 32. With an odd size the middle byte
// falls into neither half, so the caller must check the length itself.
Signature makeSignature(ByteView signature) {
    Bignum r = makeBignum(signature.first(signature.size() / 2));
    Bignum s = makeBignum(signature.last(signature.size() / 2));
    Signature pair(ECDSA_SIG_new());
    if (!r || !s || !pair) return {};
    // The pair takes ownership of both numbers. They are released only here, after every check, so
    // that an earlier return still frees them.
    ECDSA_SIG_set0(pair.get(), r.release(), s.release());
    return pair;
}

// Draws as many bytes as the order has and reduces them modulo the order n, which gives 1 to n -
// 1: a draw of n + 5 becomes 5, and a draw of n becomes 0 and is repeated.
VxResult drawScalar(const BIGNUM* order, Bignum& scalar) {
    const Unique<BN_CTX*, BN_CTX_free> scratch(BN_CTX_new());
    EcNumber random;
    if (!scratch || !random.resize(static_cast<size_t>(BN_num_bytes(order)))) return VXR_FAILED;
    for (int draw = 0; draw < kMaxScalarDraws; ++draw) {
        VX_TRY(rngGetBytes(random));
        scalar = makeBignum(random);
        if (!scalar || !BN_nnmod(scalar.get(), scalar.get(), order, scratch.get())) return VXR_FAILED;
        if (!BN_is_zero(scalar.get())) return VXR_OK;
    }
    return VXR_FAILED;
}

}  // namespace

size_t eccBitLength(ByteView number) {
    number = significantBytes(number);
    // The count of leading zero bits is taken within one byte: 01 FF has two bytes and seven such
    // bits, so 16 - 7 = 9. Zero has no first byte to look at and has length 0.
    return number.empty() ? 0 : number.size() * CHAR_BIT - static_cast<size_t>(std::countl_zero(number[0]));
}

VxResult eccSwGenerateKeyPair(const EcCurveParams& curve, EcPointBytes& point, EcNumber& privateKey) {
    const OpenSslCall call;
    const Group group = makeGroup(curve);
    if (!group) return VXR_GENERAL;
    Bignum scalar;
    VX_TRY(drawScalar(EC_GROUP_get0_order(group.get()), scalar));

    const Point product(EC_POINT_new(group.get()));
    // With only the first scalar given, this multiplies the group's generator.
    if (!product || !EC_POINT_mul(group.get(), product.get(), scalar.get(), nullptr, nullptr, nullptr))
        return VXR_FAILED;
    auto encoded = EcPointBytes::zeros();
    // The conversion returns the length written, 65 of the 133 bytes for P-256, or 0 on failure,
    // which leaves `encoded` empty.
    encoded.truncate(EC_POINT_point2oct(group.get(), product.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(),
                                        encoded.size(), nullptr));
    if (encoded.empty()) return VXR_FAILED;

    point = encoded;
    privateKey = EcNumber::zeros();
    // BN_bn2bin does not know the buffer's size. The scalar came out of an EcNumber and was only
    // reduced, so it fits one.
    privateKey.truncate(static_cast<size_t>(BN_bn2bin(scalar.get(), privateKey.data())));
    return VXR_OK;
}

VxResult eccSwComputeECDH(const EcCurveParams& curve, ByteView ourPoint, ByteView ourPrivate, ByteView peerPoint,
                          EcNumber& secret) {
    const OpenSslCall call;
    const Key key = makeKeyPair(curve, ourPoint, ourPrivate);
    if (!key) return VXR_GENERAL;
    const Point peer = makePoint(EC_KEY_get0_group(key.get()), peerPoint);
    if (!peer) return VXR_GENERAL;

    auto shared = EcNumber::zeros();
    // Without a derivation function OpenSSL hands out the bare X coordinate, leading zeros
    // included: always 32 bytes for P-256.
    const int size = ECDH_compute_key(shared.data(), shared.size(), peer.get(), key.get(), nullptr);
    if (size <= 0) return VXR_GENERAL;
    shared.truncate(static_cast<size_t>(size));
    secret = shared;
    return VXR_OK;
}

VxResult eccSwSign(const EcCurveParams& curve, ByteView ourPoint, ByteView ourPrivate, ByteView digest,
                   EcSignature& signature) {
    const OpenSslCall call;
    const Key key = makeKeyPair(curve, ourPoint, ourPrivate);
    if (!key || digest.size() > INT_MAX) return VXR_GENERAL;
    const Signature pair(ECDSA_do_sign(digest.data(), static_cast<int>(digest.size()), key.get()));

    EcSignature halves;
    // The order of these tests matters: the halves exist only after the resize, and r and s only
    // when signing succeeded.
    if (!pair || !halves.resize(2 * curve.fieldSize()) ||
        !writeBignum(ECDSA_SIG_get0_r(pair.get()), halves.bytes().first(curve.fieldSize())) ||
        !writeBignum(ECDSA_SIG_get0_s(pair.get()), halves.bytes().last(curve.fieldSize()))) {
        return VXR_GENERAL;
    }
    signature = halves;
    return VXR_OK;
}

VxResult eccSwVerify(const EcCurveParams& curve, ByteView point, ByteView signature, ByteView digest) {
    const OpenSslCall call;
    const Key key = makePublicKey(curve, point);
    const Signature pair = makeSignature(signature);
    // Input that cannot be loaded is an error of its own. After this line OpenSSL's 0 for a wrong
    // signature and -1 for a failure both count as an invalid signature.
    if (!key || !pair || digest.size() > INT_MAX) return VXR_GENERAL;
    // Each half has the field's length: the same numbers in any other width are another signature.
    const bool valid = signature.size() == 2 * curve.fieldSize() &&
                       ECDSA_do_verify(digest.data(), static_cast<int>(digest.size()), pair.get(), key.get()) == 1;
    return valid ? VXR_OK : CKR_SIGNATURE_INVALID;
}
