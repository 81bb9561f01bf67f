/*
 * Checks the elliptic-curve keys, shared secrets and signatures against OpenSSL on P-256, P-384
 * and P-521, then the random source, and the point and domain records by themselves. The Curve
 * fixture gives each test a key pair of ours and an OpenSSL peer, each side also holding the
 * other's public point. Two tests replace the system's random or provider functions to see what
 * the code calls and how it fails. The define has to come before the OpenSSL headers, since
 * OpenSSL 3 marks the EC_KEY functions as deprecated.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/ec.h>
#include <openssl/objects.h>

#include "CRYPTO/ecc_key.h"
#include "CRYPTO/reference.h"
#include "support/child_process.h"
#include "support/patch.h"

namespace {

using EcKey = Unique<EC_KEY*, EC_KEY_free>;
using EcdsaSignature = Unique<ECDSA_SIG*, ECDSA_SIG_free>;

// Our key on one of our domains, and a peer on the curve that OpenSSL knows by the same OID.
class Curve : public AttachedTest, public testing::WithParamInterface<uint32_t> {
protected:
    // Runs after the members below are initialized, so the peer's empty key object and its group
    // are ready. The theirs key gets a public point only, and so does ourPublic.
    Curve() {
        EXPECT_TRUE(EC_KEY_generate_key(peer.get()));
        EXPECT_EQ(nrv_eccKey_generateKey(domain, ours), VXR_OK);
        EXPECT_EQ(nrv_eccKey_create(theirs, domain, encode(EC_KEY_get0_public_key(peer.get()))), VXR_OK);
        EXPECT_TRUE(EC_KEY_oct2key(ourPublic.get(), ours.point.encoded.data(), ours.point.encoded.size(), nullptr));
    }

    // The uncompressed form is the byte 04, then X and Y at full field width: 65 bytes on P-256.
    Bytes encode(const EC_POINT* point) const {
        Bytes bytes(ecPointSize(size));
        EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, bytes.data(), bytes.size(), nullptr);
        return bytes;
    }

    const NrvEccDomain& domain = *nrv_eccCurve_byBits(GetParam());
    // Rounds up to whole bytes: 521 bits give (521 + 7) / 8 = 66.
    const size_t size = (GetParam() + 7) / 8;
    const int name = OBJ_txt2nid(nrv_eccCurve_oid(GetParam()));
    const EcKey peer{EC_KEY_new_by_curve_name(name)};
    const EcKey ourPublic{EC_KEY_new_by_curve_name(name)};
    // Borrowed from peer, which must be declared before it and live as long.
    const EC_GROUP* group = EC_KEY_get0_group(peer.get());
    NrvEccKey ours;
    NrvEccKey theirs;
};

INSTANTIATE_TEST_SUITE_P(, Curve, testing::Values(256, 384, 521), testing::PrintToStringParamName());

TEST_P(Curve, TheDomainIsTheStandardOneAtFullWidth) {
    const Bignum p(BN_new());
    const Bignum a(BN_new());
    const Bignum b(BN_new());
    ASSERT_TRUE(EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), nullptr));
    Buffer serialized;
    ASSERT_EQ(nrv_eccDomain_serialize(domain, serialized), VXR_OK);
    // The serialized order is p, a, b, generator, order. Each number is padded to the field width,
    // as a Bignum drops leading zeros.
    EXPECT_EQ(toBytes(serialized), paddedBytes(p.get(), size) + paddedBytes(a.get(), size) +
                                       paddedBytes(b.get(), size) + encode(EC_GROUP_get0_generator(group)) +
                                       paddedBytes(EC_GROUP_get0_order(group), size));
    // The zero byte put in front must not count. On P-521 the 66 bytes hold 528 bits, of which 521
    // are significant.
    EXPECT_EQ(eccBitLength(hex("00") + toBytes(domain.p)), GetParam());

    // The d2i call moves the pointer it is given, so it gets a copy.
    const uint8_t* der = domain.oid.data();
    const Unique<ASN1_OBJECT*, ASN1_OBJECT_free> oid(
        d2i_ASN1_OBJECT(nullptr, &der, static_cast<long>(domain.oid.size())));
    EXPECT_EQ(OBJ_obj2nid(oid.get()), name);
}

TEST_P(Curve, BothSidesAgreeOnASecret) {
    Bytes expected(size);
    // Without a derivation function OpenSSL writes the bare X coordinate of the shared point,
    // which is what nrv_eccKey_derive must return at full width.
    ASSERT_GT(ECDH_compute_key(expected.data(), size, EC_KEY_get0_public_key(ourPublic.get()), peer.get(), nullptr), 0);
    EcNumber secret;
    ASSERT_EQ(nrv_eccKey_derive(ours, theirs.point, secret), VXR_OK);
    EXPECT_EQ(toBytes(secret), expected);
}

TEST_P(Curve, APointOffTheCurveOrAtInfinityIsRefused) {
    Bytes offCurve = toBytes(theirs.point.encoded);
    // Changing the lowest bit of Y while X stays takes the point off the curve.
    offCurve.back() ^= 1;
    EcNumber secret;
    // After the altered point come the encoding of infinity, the pair (0, 0), which none of these
    // curves contains, a point cut short and an empty one.
    for (const Bytes& point : {offCurve, hex("00"), hex("04") + Bytes(2 * size), hex("04 01 02"), Bytes()}) {
        EXPECT_EQ(eccSwComputeECDH(domain, ours.point.encoded, ours.privateKey, point, secret), VXR_GENERAL);
        // Both halves of this signature, filled with 01 bytes, are in the valid range. The result
        // is VXR_GENERAL, not CKR_SIGNATURE_INVALID, because the point is at fault.
        EXPECT_EQ(eccSwVerify(domain, point, Bytes(2 * size, 1), noise(32)), VXR_GENERAL);
    }
    EXPECT_TRUE(secret.empty());
}

// On P-521 every other half begins with a zero byte, so the rounds also show that the halves are padded.
TEST_P(Curve, OpenSslAcceptsOurSignatures) {
    // ECDSA uses only the leftmost bits of a hash longer than the order, so the sizes lie on both
    // sides: 80 bytes exceed even the 66 of P-521, and a single byte is far below each order.
    for (const size_t hashSize : {1, 20, 28, 32, 48, 64, 66, 80}) {
        const Bytes hash = noise(hashSize);
        EcSignature signature;
        ASSERT_EQ(nrv_eccKey_sign(ours, hash, signature), VXR_OK);
        ASSERT_EQ(signature.size(), 2 * size);
        const EcdsaSignature pair(ECDSA_SIG_new());
        // ECDSA_SIG_set0 takes over both numbers, hence the release calls.
        ECDSA_SIG_set0(pair.get(), bignumOf(signature.view().first(size)).release(),
                       bignumOf(signature.view().last(size)).release());
        EXPECT_EQ(ECDSA_do_verify(hash.data(), static_cast<int>(hashSize), pair.get(), ourPublic.get()), 1);
    }
    EcSignature signature;
    // Signing needs a private key, and theirs has none.
    EXPECT_EQ(nrv_eccKey_sign(theirs, noise(32), signature), VXR_GENERAL);
}

TEST_P(Curve, OnlyAnUnchangedSignatureVerifies) {
    const Bytes hash = noise(32);
    const EcdsaSignature pair(ECDSA_do_sign(hash.data(), 32, peer.get()));
    const Bytes r = paddedBytes(ECDSA_SIG_get0_r(pair.get()), size);
    const Bytes s = paddedBytes(ECDSA_SIG_get0_s(pair.get()), size);
    EXPECT_EQ(nrv_eccKey_verify(theirs, hash, r + s), VXR_OK);
    EXPECT_EQ(nrv_eccKey_verify(theirs, noise(32, 2), r + s), CKR_SIGNATURE_INVALID);
    // Swapped halves, a zero byte between them, all zeros and nothing at all are reported as an
    // invalid signature, not as a general error.
    for (const Bytes& wrong : {s + r, r + hex("00") + s, Bytes(2 * size), Bytes()}) {
        EXPECT_EQ(nrv_eccKey_verify(theirs, hash, wrong), CKR_SIGNATURE_INVALID);
    }
}

// A signature is r || s with each half as wide as the field: the same numbers in another width, or a byte more or
// less, are no signature.
TEST_P(Curve, OnlyASignatureOfTwiceTheFieldsWidthVerifies) {
    const Bytes hash = noise(32);
    Bytes r;
    Bytes s;
    // On P-521 both halves begin with a zero byte often enough to show the narrower form too.
    for (int round = 0; round < 64; ++round) {
        const EcdsaSignature pair(ECDSA_do_sign(hash.data(), 32, peer.get()));
        r = paddedBytes(ECDSA_SIG_get0_r(pair.get()), size);
        s = paddedBytes(ECDSA_SIG_get0_s(pair.get()), size);
        // The order of P-521 has 521 bits, so the top byte of a half is 0 or 1 and both are 0 in
        // about one draw of four; 64 draws miss that about once in a hundred million runs. On the
        // other curves the loop usually ends with the last pair drawn.
        if (r[0] == 0 && s[0] == 0) break;
    }
    EXPECT_EQ(nrv_eccKey_verify(theirs, hash, r + s), VXR_OK);
    const Bytes signature = r + s;
    const Bytes oneShort(signature.begin(), signature.end() - 1);
    // The last candidate widens each half by a zero byte: the numbers are unchanged, only the
    // width is wrong.
    for (const Bytes& wrong : {oneShort, signature + hex("00"), hex("00") + signature, hex("00") + r + hex("00") + s}) {
        EXPECT_EQ(nrv_eccKey_verify(theirs, hash, wrong), CKR_SIGNATURE_INVALID) << toHex(wrong);
    }
    if (r[0] == 0 && s[0] == 0) {
        // Drops the zero byte of each half, so the numbers stay the same in 2 * size - 2 bytes.
        const Bytes narrow = Bytes(r.begin() + 1, r.end()) + Bytes(s.begin() + 1, s.end());
        EXPECT_EQ(nrv_eccKey_verify(theirs, hash, narrow), CKR_SIGNATURE_INVALID);
    } else {
        EXPECT_NE(GetParam(), 521U) << "no signature with two narrow halves was drawn";
    }
}

// Globals, because the replacement function has the signature of the API and no room for a
// context.
int acquisitions = 0;
const ImportPatch* acquisitionPatch = nullptr;

// Counts the call, then passes it on to the real function so that the caller notices no
// difference.
BOOL WINAPI countedAcquisition(HCRYPTPROV* provider, const wchar_t* container, const wchar_t* name, DWORD type,
                               DWORD flags) {
    ++acquisitions;
    return acquisitionPatch->original<decltype(CryptAcquireContextW)>()(provider, container, name, type, flags);
}

// OpenSSL's blinding and nonces come from the process's source, so that OpenSSL never seeds a generator of its own
// through CryptoAPI; and they are still drawn anew each time.
TEST(CurveRandom, IsTheProcesssOwnAndFreshAtEachUse) {
    if (!inNewProcess()) return;
    // The patch and its pointer are in place before attachDriver, so an acquisition made while
    // attaching counts too.
    const ImportPatch patch("CryptAcquireContextW", countedAcquisition);
    acquisitionPatch = &patch;
    attachDriver();
    const NrvEccDomain& domain = *nrv_eccCurve_byBits(256);
    NrvEccKey ours;
    NrvEccKey theirs;
    ASSERT_EQ(nrv_eccKey_generateKey(domain, ours), VXR_OK);
    ASSERT_EQ(nrv_eccKey_generateKey(domain, theirs), VXR_OK);
    EXPECT_NE(toBytes(ours.point.encoded), toBytes(theirs.point.encoded));

    EcNumber ourSecret;
    EcNumber theirSecret;
    ASSERT_EQ(nrv_eccKey_derive(ours, theirs.point, ourSecret), VXR_OK);
    ASSERT_EQ(nrv_eccKey_derive(theirs, ours.point, theirSecret), VXR_OK);
    EXPECT_EQ(toBytes(ourSecret), toBytes(theirSecret));

    const Bytes hash = noise(32);
    EcSignature first;
    EcSignature second;
    ASSERT_EQ(nrv_eccKey_sign(ours, hash, first), VXR_OK);
    ASSERT_EQ(nrv_eccKey_sign(ours, hash, second), VXR_OK);
    // The same key and hash must give different signatures, as each takes a new nonce; both still
    // verify below.
    EXPECT_NE(toBytes(first), toBytes(second));
    EXPECT_EQ(nrv_eccKey_verify(ours, hash, first), VXR_OK);
    EXPECT_EQ(nrv_eccKey_verify(ours, hash, second), VXR_OK);
    EXPECT_EQ(acquisitions, 0);
}

// Stands in for the system's generator: it fills no buffer and returns a negative status, which
// means failure.
NTSTATUS WINAPI refusedRandom(BCRYPT_ALG_HANDLE, UCHAR*, ULONG, ULONG) {
    return static_cast<NTSTATUS>(0xC0000001);
}

// Nothing that rests on a secret random number is made while the system's generator fails: no key, no signature, and
// no shared secret, whose multiplication is blinded. Verifying needs no random number.
TEST_P(Curve, MakesNoSecretWhileTheSystemSourceFails) {
    const Bytes hash = noise(32);
    EcSignature good;
    // Made while the generator still works, so that there is a valid signature to verify once it
    // fails.
    ASSERT_EQ(nrv_eccKey_sign(ours, hash, good), VXR_OK);

    const ScopedValue refused(cng.genRandom, &refusedRandom);
    NrvEccKey made;
    EcSignature signature;
    EcNumber secret;
    EXPECT_NE(nrv_eccKey_generateKey(domain, made), VXR_OK);
    EXPECT_NE(nrv_eccKey_sign(ours, hash, signature), VXR_OK);
    EXPECT_NE(nrv_eccKey_derive(ours, theirs.point, secret), VXR_OK);
    // A failed call must leave its output empty, not half made.
    EXPECT_TRUE(made.privateKey.empty());
    EXPECT_TRUE(signature.empty());
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(nrv_eccKey_verify(ours, hash, good), VXR_OK);
}

TEST(CurveRecords, OnlyUncompressedPointsAreTaken) {
    NrvEccPoint point;
    // A lone coordinate byte cannot be split into X and Y, 02 marks a compressed point, and 134
    // bytes would mean coordinates of 67 bytes, one more than P-521 needs.
    for (const Bytes& encoded : {Bytes(), hex("04 01"), hex("02 01 02"), hex("04") + Bytes(134)}) {
        EXPECT_EQ(nrv_eccPoint_fromBytes(point, encoded), VXR_BAD_DATA);
    }
    // X and Y must have the same width.
    EXPECT_EQ(nrv_eccPoint_fromXY(point, hex("01"), hex("02 03 04")), VXR_BAD_DATA);
    EXPECT_FALSE(nrv_eccPoint_equals(point, {}));

    ASSERT_EQ(nrv_eccPoint_fromXY(point, hex("01 02"), hex("03 04")), VXR_OK);
    EXPECT_EQ(toBytes(point.x()) + toBytes(point.y()), hex("01 02 03 04"));
    // One zero byte in front of the 04 does not make the point a different one.
    EXPECT_TRUE(nrv_eccPoint_equals(point, hex("00 04 01 02 03 04")));
    EXPECT_FALSE(nrv_eccPoint_equals(point, hex("04 01 02 03 05")));
}

TEST(CurveRecords, DomainsCompareByTheirNumbersAlone) {
    const NrvEccDomain& standard = *nrv_eccCurve_byBits(256);
    const Bytes one = hex("00 00 01");
    NrvEccDomain same = standard;
    // Neither a missing OID nor leading zeros in the cofactor make a domain different.
    same.oid = {};
    same.cofactor = one;
    EXPECT_TRUE(nrv_eccDomain_equals(standard, same));
    // Replaces one number at a time with the bytes of the OID, so that each of the six is shown to
    // count in the comparison.
    for (const auto number : {&EcCurveParams::p, &EcCurveParams::a, &EcCurveParams::b, &EcCurveParams::generator,
                              &EcCurveParams::order, &EcCurveParams::cofactor}) {
        NrvEccDomain other = standard;
        other.*number = standard.oid;
        EXPECT_FALSE(nrv_eccDomain_equals(standard, other));
    }
    EXPECT_EQ(nrv_eccCurve_byBits(255), nullptr);
    // The OID of P-224, which is not among the supported curves, has width 0.
    EXPECT_EQ(ecCurveBytes("1.3.132.0.33"), 0U);
}

}  // namespace
