/*
 * Reads X.509 certificates from DER without copying: the byte views handed out point into the
 * caller's certificate, which must outlive them. x509Parse splits the certificate into elements in
 * their fixed order. The field getters go through getField, which repeats that whole parse on each
 * call, so one malformed part makes them all fail. Extensions and extended key usages are stepped
 * through with a DerCursor, which must be a fresh one for each walk.
 */
#include "data/x509.h"

#include <tuple>

#include "TOOL/base/big_endian.h"
#include "data/asn1_time.h"

namespace {

using enum DerTag;

constexpr uint32_t kHighestVersion = 2;
constexpr char kOidBasicConstraints[] = "2.5.29.19";
constexpr char kOidOldBasicConstraints[] = "2.5.29.10";

bool isTrue(const DerElement& boolean) {
    // An empty value counts as false and any nonzero first byte as true, so 01 is accepted as well
    // as FF.
    return !boolean.value.empty() && boolean.value[0] != 0;
}

bool readVersion(DerElement& body, uint32_t& version) {
    DerElement field;
    // The version is optional. When it is absent, the value from the reset in x509Parse stays.
    if (!derNext(Context0, field, body)) return true;

    DerElement number;
    // More than four bytes would not fit the uint32_t. The encoded number is one less than the
    // version, so 2 means version 3.
    if (!derNext(Integer, number, field) || !derAtEnd(field) || number.value.size() > sizeof version) return false;
    version = beToU32(number.value);
    return version <= kHighestVersion;
}

bool readValidity(DerElement& body, X509Certificate& parsed) {
    DerElement validity;
    // Any admits either time format. The dates are converted only in getTime, so one that cannot
    // be converted does not fail the parse.
    return derNext(Sequence, validity, body) && derNext(Any, parsed.notBefore, validity) &&
           derNext(Any, parsed.notAfter, validity) && derAtEnd(validity);
}

bool readBody(DerElement& body, X509Certificate& parsed) {
    if (!readVersion(body, parsed.version) || !derNext(Integer, parsed.serial, body) ||
        !derNext(Sequence, parsed.signatureAlgorithm, body) || !derNext(Sequence, parsed.issuer, body) ||
        !readValidity(body, parsed) || !derNext(Sequence, parsed.subject, body) ||
        !derNext(Sequence, parsed.publicKeyInfo, body)) {
        return false;
    }
    // These are optional. One that is there but malformed stays unread, and the body then does not end.
    std::ignore = derNextEither(Context1, Primitive1, parsed.issuerUniqueId, body);
    std::ignore = derNextEither(Context2, Primitive2, parsed.subjectUniqueId, body);
    std::ignore = derNextEither(Context3, Primitive3, parsed.extensions, body);
    // This also catches a wrong order: with the extensions ahead of an issuer ID, the ID is left
    // over and the parse fails.
    return derAtEnd(body);
}

using Field = DerElement X509Certificate::*;

bool getField(ByteView certificate, Field field, DerElement& element) {
    X509Certificate parsed;
    if (!x509Parse(certificate, parsed)) return false;
    element = parsed.*field;
    return true;
}

bool getWhole(ByteView certificate, Field field, ByteView& whole) {
    DerElement element;
    if (!getField(certificate, field, element)) return false;
    whole = element.whole;
    return true;
}

bool getTime(ByteView certificate, Field field, int64_t& time) {
    DerElement element;
    return getField(certificate, field, element) && derTimeToUnix(element, time);
}

bool getPublicKey(ByteView certificate, DerElement& algorithm, ByteView& key) {
    DerElement info;
    DerElement bits;
    // The bit string must not be empty, because subspan(1) on an empty view is undefined.
    if (!getField(certificate, &X509Certificate::publicKeyInfo, info) || !derNext(Sequence, algorithm, info) ||
        !derNext(BitString, bits, info) || !derAtEnd(info) || bits.value.empty()) {
        return false;
    }
    key = bits.value.subspan(1);  // behind the count of unused bits
    return true;
}

}  // namespace

bool x509Parse(ByteView certificate, X509Certificate& parsed) {
    parsed = {};
    DerElement outer;
    DerElement body;
    return derOpen(Sequence, outer, certificate) && derNext(Sequence, body, outer) && readBody(body, parsed) &&
           derNext(Sequence, parsed.outerSignatureAlgorithm, outer) && derNext(BitString, parsed.signature, outer) &&
           derAtEnd(outer);
}

bool x509GetSerial(ByteView certificate, ByteView& serial) {
    return getWhole(certificate, &X509Certificate::serial, serial);
}

bool x509GetIssuer(ByteView certificate, ByteView& issuer) {
    return getWhole(certificate, &X509Certificate::issuer, issuer);
}

bool x509GetSubject(ByteView certificate, ByteView& subject) {
    return getWhole(certificate, &X509Certificate::subject, subject);
}

bool x509GetNotBefore(ByteView certificate, int64_t& time) {
    return getTime(certificate, &X509Certificate::notBefore, time);
}

bool x509GetNotAfter(ByteView certificate, int64_t& time) {
    return getTime(certificate, &X509Certificate::notAfter, time);
}

bool x509GetRsaPublicKey(ByteView certificate, ByteView& modulus) {
    DerElement algorithm;
    ByteView encoded;
    DerElement key;
    DerElement n;
    DerElement e;
    // The size comparison refuses bytes behind the key's sequence. A zero modulus is refused
    // because no significant bytes would remain. Otherwise leading zeros are dropped, so a modulus
    // encoded as 00 C1 ... is returned as C1 ...
    if (!getPublicKey(certificate, algorithm, encoded) || !derOpen(Sequence, key, encoded) ||
        key.whole.size() != encoded.size() || !derNext(Integer, n, key) || !derNext(Integer, e, key) ||
        !derAtEnd(key) || allBytesAre(n.value, 0)) {
        return false;
    }
    modulus = significantBytes(n.value);
    return true;
}

bool x509GetEcPublicKey(ByteView certificate, X509EcPublicKey& key) {
    DerElement algorithm;
    ByteView point;
    DerElement keyType;
    DerElement curveName;
    // Only named curves pass: explicit parameters are a sequence and fail to read as an OID.
    if (!getPublicKey(certificate, algorithm, point) || !derNext(Oid, keyType, algorithm) ||
        !derNext(Oid, curveName, algorithm) || !derAtEnd(algorithm)) {
        return false;
    }
    const EcCurveInfo* curve = asn1NamedCurve(curveName.whole);
    const ByteView coordinates = ecPointCoordinates(point);
    // Both coordinates must be there in full: a 32-byte field needs 64 bytes.
    if (curve == nullptr || coordinates.size() != 2 * curve->domain.fieldSize()) return false;
    key = {curve, coordinates};
    return true;
}

bool x509NextExtension(ByteView certificate, DerCursor& cursor, X509Extension& extension) {
    // Only the first call parses the certificate; later ones go on in cursor.list. A certificate
    // without extensions yields an empty field and ends here.
    if (!std::exchange(cursor.started, true)) {
        DerElement field;
        if (!getField(certificate, &X509Certificate::extensions, field)) return false;
        if (!derNext(Sequence, cursor.list, field)) return false;
    }
    DerElement item;
    DerElement oid;
    DerElement critical;
    DerElement value;
    if (!derNext(Sequence, item, cursor.list) || !derNext(Oid, oid, item)) return false;
    // The flag is optional. When it is missing, critical is false and the octet string is read
    // next.
    extension.critical = derNext(Boolean, critical, item) && isTrue(critical);
    if (!derNext(OctetString, value, item)) return false;
    extension.value = value.value;
    // An OID that cannot be turned into text does not end the walk; its entry comes back with an
    // empty oid.
    if (!oidDerToText(oid.value, extension.oid)) extension.oid.clear();
    return true;
}

bool x509FindExtension(ByteView certificate, std::string_view oid, X509Extension& extension) {
    DerCursor cursor;
    while (x509NextExtension(certificate, cursor, extension)) {
        if (extension.oid == oid) return true;
    }
    // The loop leaves the last entry behind, which must not pass for a match.
    extension = {};
    return false;
}

bool x509NextEku(ByteView certificate, DerCursor& cursor, OidText& usage) {
    if (!std::exchange(cursor.started, true)) {
        X509Extension extension;
        if (!x509FindExtension(certificate, kOidExtendedKeyUsage, extension)) return false;
        // The cursor may outlive the local extension, because its list points into the
        // certificate.
        if (!derOpen(Sequence, cursor.list, extension.value)) return false;
    }
    DerElement oid;
    if (!derNext(Oid, oid, cursor.list)) return false;
    if (!oidDerToText(oid.value, usage)) usage.clear();
    return true;
}

bool x509HasEku(ByteView certificate, std::string_view usage) {
    DerCursor cursor;
    OidText listed;
    while (x509NextEku(certificate, cursor, listed)) {
        if (listed == usage) return true;
    }
    return false;
}

bool x509IsCA(ByteView certificate) {
    X509Extension extension;
    DerElement constraints;
    DerElement isCa;
    // An empty sequence holds no Boolean and does not pass this test; the older extension is then
    // tried.
    if (x509FindExtension(certificate, kOidBasicConstraints, extension) &&
        derOpen(Sequence, constraints, extension.value) && derNext(Boolean, isCa, constraints) && isTrue(isCa)) {
        return true;
    }
    return x509FindExtension(certificate, kOidOldBasicConstraints, extension) &&
           derOpen(Sequence, constraints, extension.value);
}
