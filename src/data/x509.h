// Reading X.509 certificates. What comes back are views into the certificate. No signature is checked here.
#pragma once

#include "data/der.h"
#include "data/ec_encoding.h"
#include "data/oid.h"

inline constexpr char kOidKeyUsage[] = "2.5.29.15";
inline constexpr char kOidExtendedKeyUsage[] = "2.5.29.37";
inline constexpr char kOidAnyExtendedKeyUsage[] = "2.5.29.37.0";
inline constexpr char kOidSmartCardLogon[] = "1.3.6.1.4.1.311.20.2.2";
inline constexpr char kOidCertificateRequestAgent[] = "1.3.6.1.4.1.311.20.2.1";

// An optional field that is absent is an empty element.
struct X509Certificate {
    uint32_t version = 0;  // 0 to 2
    DerElement serial;
    DerElement signatureAlgorithm;
    DerElement issuer;
    DerElement notBefore;
    DerElement notAfter;
    DerElement subject;
    DerElement publicKeyInfo;
    DerElement issuerUniqueId;
    DerElement subjectUniqueId;
    DerElement extensions;
    DerElement outerSignatureAlgorithm;
    DerElement signature;
};

[[nodiscard]] bool x509Parse(ByteView certificate, X509Certificate& parsed);

// Each with its tag and length.
[[nodiscard]] bool x509GetSerial(ByteView certificate, ByteView& serial);
[[nodiscard]] bool x509GetIssuer(ByteView certificate, ByteView& issuer);
[[nodiscard]] bool x509GetSubject(ByteView certificate, ByteView& subject);

// In seconds since 1970.
[[nodiscard]] bool x509GetNotBefore(ByteView certificate, int64_t& time);
[[nodiscard]] bool x509GetNotAfter(ByteView certificate, int64_t& time);

// The modulus comes without leading zero bytes.
[[nodiscard]] bool x509GetRsaPublicKey(ByteView certificate, ByteView& modulus);

struct X509EcPublicKey {
    const EcCurveInfo* curve = nullptr;
    ByteView coordinates;  // X and Y, each of the curve's size

    ByteView x() const { return coordinates.first(coordinates.size() / 2); }
};

[[nodiscard]] bool x509GetEcPublicKey(ByteView certificate, X509EcPublicKey& key);

struct X509Extension {
    OidText oid;
    bool critical = false;
    ByteView value;  // the content of its OCTET STRING
};

// The walks end at the end of the list, or at a malformed item. An OID too large to be put into text comes out empty,
// and hides nothing that follows it.
[[nodiscard]] bool x509NextExtension(ByteView certificate, DerCursor& cursor, X509Extension& extension);
[[nodiscard]] bool x509NextEku(ByteView certificate, DerCursor& cursor, OidText& usage);

[[nodiscard]] bool x509FindExtension(ByteView certificate, std::string_view oid, X509Extension& extension);
bool x509HasEku(ByteView certificate, std::string_view usage);
bool x509IsCA(ByteView certificate);
