#include "data/x509.h"

#include <gtest/gtest.h>

#include "data/pkcs7.h"
#include "data/x509_name.h"
#include "support/certificates.h"

namespace {

Bytes replaced(Bytes data, const Bytes& from, const Bytes& to) {
    const auto found = std::ranges::search(data, from);
    if (found.empty()) throw std::logic_error("not found: " + toHex(from));
    std::ranges::copy(to, found.begin());
    return data;
}

// The length always takes two bytes, which the reader accepts.
Bytes element(uint8_t tag, const Bytes& value) {
    return Bytes{tag, 0x82, highByte(value.size()), lowByte(value.size())} + value;
}

std::string textOf(ByteView name) {
    Buffer text;
    return x509NameToText(name, text) ? std::string(asText(text)) : "refused";
}

TEST(X509, ReadsTheFieldsThatOpenSslWrote) {
    const TestKey key = makeRsaKey(1024);
    const Bytes certificate = makeCertificate({
        .key = rsaPublicKey(modulusOf(key)),
        .subject =
            {{"C", "NO"}, {"DC", "test"}, {"ST", "Vest"}, {"CN", "Åse"}, {"emailAddress", "a@b"}, {"1.2.3.4", "x"}},
        .issuer = {{"O", "Works"}, {"OU", "Keys"}},
        .serial = hex("80 01 02"),
        .notBefore = 1000000000,
        .notAfter = 5000000000,
    });
    ByteView serial, issuer, subject, modulus;
    ASSERT_TRUE(x509GetSerial(certificate, serial) && x509GetIssuer(certificate, issuer) &&
                x509GetSubject(certificate, subject) && x509GetRsaPublicKey(certificate, modulus));
    EXPECT_EQ(toBytes(serial), hex("02 04 00800102"));
    EXPECT_EQ(textOf(issuer), "O=Works\r\nOU=Keys\r\n");
    EXPECT_EQ(textOf(subject), "C=NO\r\nDC=test\r\nS=Vest\r\nCN=Åse\r\nE=a@b\r\n1.2.3.4=x\r\n");
    EXPECT_EQ(toBytes(modulus), modulusOf(key));

    int64_t start = 0, end = 0;
    ASSERT_TRUE(x509GetNotBefore(certificate, start) && x509GetNotAfter(certificate, end));
    EXPECT_EQ(start, 1000000000);
    EXPECT_EQ(end, 5000000000);

    X509EcPublicKey ecKey;
    EXPECT_FALSE(x509GetEcPublicKey(certificate, ecKey));
}

TEST(X509, ReadsAndEncodesThePointsOfAllThreeCurves) {
    for (const auto& [bits, header] : {std::pair{256U, "04 41"}, {384U, "04 61"}, {521U, "04 81 85"}}) {
        const Bytes point = pointOf(makeEcKey(bits));
        const Bytes certificate = makeCertificate({.key = ecPublicKey(bits, point)});
        X509EcPublicKey key;
        ASSERT_TRUE(x509GetEcPublicKey(certificate, key));
        EXPECT_EQ(key.curve->bits, bits);
        EXPECT_EQ(hex("04") + toBytes(key.coordinates), point);

        EcPointElement encoded;
        EXPECT_FALSE(derWriteEcPoint(bits, key.x(), encoded));
        ASSERT_TRUE(derWriteEcPoint(bits, key.coordinates, encoded));
        EXPECT_EQ(toBytes(encoded), hex(header) + point);
        EXPECT_EQ(toBytes(asn1EcPointX(encoded)), toBytes(ByteView(point).subspan(1, (bits + 7) / 8)));

        ByteView modulus;
        EXPECT_FALSE(x509GetRsaPublicKey(certificate, modulus));
    }
}

TEST(X509, RefusesPointsThatDoNotSuitTheirCurve) {
    const Bytes certificate = makeCertificate({.key = makeEcKey(384)});
    X509EcPublicKey key;
    EXPECT_FALSE(x509GetEcPublicKey(replaced(certificate, hex("2B81040022"), hex("2B81040023")), key)) << "too short";
    EXPECT_FALSE(x509GetEcPublicKey(replaced(certificate, hex("2B81040022"), hex("2B8104000A")), key)) << "unknown";
    EXPECT_FALSE(x509GetEcPublicKey(replaced(certificate, hex("0362 0004"), hex("0362 0002")), key)) << "compressed";
    EXPECT_TRUE(asn1EcPoint(element(0x04, hex("04") + Bytes(62))).empty());
    EXPECT_TRUE(asn1EcPoint(element(0x04, hex("04") + Bytes(65))).empty());
}

TEST(X509, WalksExtensionsAndUsagesPastAnIdentifierThatItCannotName) {
    const std::string huge = "2.25.329800735698586629295641978511506172918";
    const Bytes certificate = makeCertificate({
        .keyUsage = "critical,digitalSignature,keyEncipherment",
        .extendedKeyUsage = "clientAuth," + huge + ",msSmartcardLogin",
        .upn = "ada@example.test",
        .extensions = {{huge, "DER:0500"}, {"1.2.3.4", "DER:0101FF"}},
    });
    std::string walked;
    X509Extension extension;
    for (DerCursor cursor; x509NextExtension(certificate, cursor, extension);) {
        walked += std::string(extension.oid.view()) + (extension.critical ? "!;" : ";");
    }
    EXPECT_EQ(walked, "2.5.29.15!;2.5.29.37;2.5.29.17;;1.2.3.4;");

    ASSERT_TRUE(x509FindExtension(certificate, kOidKeyUsage, extension));
    EXPECT_EQ(toBytes(extension.value), hex("03 02 05A0"));
    EXPECT_TRUE(x509HasEku(certificate, kOidSmartCardLogon));
    EXPECT_FALSE(x509HasEku(certificate, kOidCertificateRequestAgent));
    EXPECT_FALSE(x509HasEku(makeCertificate(), kOidSmartCardLogon));
}

TEST(X509, TellsAuthoritiesFromUsers) {
    EXPECT_TRUE(x509IsCA(makeCertificate({.selfSigned = true, .isCa = true})));
    EXPECT_TRUE(x509IsCA(makeCertificate({.extensions = {{"basicConstraints", "CA:TRUE,pathlen:0"}}})));
    EXPECT_TRUE(x509IsCA(makeCertificate({.extensions = {{"2.5.29.10", "DER:3000"}}})));
    EXPECT_FALSE(x509IsCA(makeCertificate()));
    for (const char* constraints : {"CA:FALSE", "DER:3003010100", "DER:30020100", "DER:3003020101"}) {
        EXPECT_FALSE(x509IsCA(makeCertificate({.extensions = {{"basicConstraints", constraints}}}))) << constraints;
    }
}

TEST(X509, KnowsWhichFieldsAreOptional) {
    const auto parses = [](const char* before, const char* after, const char* tail = "") {
        const Bytes body = hex(before) + hex("020101 3000 3000 3004 1700 1700 3000 3000") + hex(after);
        X509Certificate parsed;
        return x509Parse(element(0x30, element(0x30, body) + hex("3000 030100") + hex(tail)), parsed);
    };
    EXPECT_TRUE(parses("", ""));
    EXPECT_TRUE(parses("A003 020102", "8100 A200 A300"));
    EXPECT_FALSE(parses("A003 020103", ""));
    EXPECT_FALSE(parses("A007 02050100000002", ""));
    EXPECT_FALSE(parses("A005 020102 0500", ""));
    EXPECT_FALSE(parses("", "A300 8100"));
    EXPECT_FALSE(parses("", "", "0500"));
}

TEST(X509Name, ConvertsEachKindOfStringToUtf8) {
    const std::tuple<uint8_t, Bytes, std::string> cases[] = {
        {0x14, hex("41 E9"), "CN=Aé\r\n"},
        {0x1E, hex("0041 00E9 20AC D83D DD11"), "CN=Aé€\U0001F511\r\n"},
        {0x1E, hex("D83D 0041 DD11"), "CN=\uFFFDA\uFFFD\r\n"},
        {0x13, Bytes(255, 'a'), "CN=" + std::string(255, 'a') + "\r\n"},
        {0x13, Bytes(256, 'a'), "CN=\r\n"},
        {0x1E, Bytes(511, 'a'), "CN=\r\n"},
        {0x1E, hex("0041 00"), "refused"},
        {0x1C, hex("00000041"), "refused"},
    };
    for (const auto& [tag, value, expected] : cases) {
        const Bytes attribute = element(0x30, hex("0603 550403") + element(tag, value));
        EXPECT_EQ(textOf(element(0x30, element(0x31, attribute))), expected);
    }
}

std::vector<Bytes> walkBag(const Bytes& bag) {
    std::vector<Bytes> found;
    ByteView certificate;
    for (DerCursor cursor; pkcs7NextCertificate(bag, cursor, certificate);) found.push_back(toBytes(certificate));
    return found;
}

TEST(Pkcs7, ExchangesBagsWithOpenSsl) {
    const std::vector<Bytes> certificates = {makeCertificate(), makeCertificate({.isCa = true})};
    EXPECT_EQ(walkBag(makeCertificateBag(certificates)), certificates);

    Buffer bag;
    ASSERT_EQ(pkcs7BuildCertBag(std::vector<ByteView>(certificates.begin(), certificates.end()), bag), VXR_OK);
    EXPECT_EQ(certificatesInBag(toBytes(bag)), certificates);

    // Cards keep these bytes.
    ASSERT_EQ(pkcs7BuildCertBag({}, bag), VXR_OK);
    EXPECT_EQ(toBytes(bag), hex("3027 0609 2A864886F70D010702 A01A 3018 020101 3100 300B 0609 2A864886F70D010701"
                                "A000 A100 3100"));
}

TEST(Pkcs7, ReadsIndefiniteLengthsAndNothingButSignedData) {
    const Bytes certificate = makeCertificate();
    const Bytes bag = hex("3080 0609 2A864886F70D010702 A080 3080 020101 3100 3080 0609 2A864886F70D010701 0000 A080") +
                      certificate + hex("0000 3100 0000 0000 0000");
    ASSERT_EQ(certificatesInBag(bag), std::vector<Bytes>{certificate});
    EXPECT_EQ(walkBag(bag), std::vector<Bytes>{certificate});

    EXPECT_TRUE(walkBag(certificate).empty());
    EXPECT_TRUE(walkBag(replaced(bag, hex("0D010702"), hex("0D010703"))).empty());
    EXPECT_TRUE(walkBag(replaced(bag, hex("020101"), hex("020103"))).empty());
    EXPECT_TRUE(walkBag({bag.begin(), bag.end() - 1}).empty());
}

}  // namespace
