// Which container Windows uses by default, and what a certificate is called, follow from the certificates on the
// card.
#include "Norvane/objects/enrolled_card.h"

namespace {

constexpr char kLogon[] = "msSmartcardLogin";

class DefaultContainer : public EnrolledCard {
protected:
    // Three containers: one whose certificate is not for logging on, then two logon certificates, the later one newer.
    void enrolThree() {
        const std::vector<std::pair<std::string, CertificateOptions>> containers = {
            {"for-mail", {.extendedKeyUsage = "emailProtection"}},
            {"logon-2020", {.notBefore = 1577836800, .extendedKeyUsage = kLogon}},
            {"logon-2022", {.notBefore = 1640995200, .extendedKeyUsage = kLogon}},
        };
        for (BYTE index = 0; index < containers.size(); ++index) {
            CertificateOptions options = containers[index].second;
            options.key = rsaPublicKey(enrol(index, kExchange, containers[index].first));
            char name[8];
            std::snprintf(name, sizeof name, "kxc%02x", index);
            storeCertificate(name, makeCertificate(options));
        }
    }

    std::string defaultOf(PkcsObject* keyContainers, AttrType type = VXCKA_CAPI_DEFAULT_KC) {
        return std::string(asText(read(keyContainers, type)));
    }

    // The card's own key-container object, which the engine answers.
    PkcsObject* cardObject() {
        const std::vector<PkcsObject*> found =
            find({{CKA_CLASS, CKO_HW_FEATURE}, {CKA_HW_FEATURE_TYPE, VXCKH_KEY_CONTAINERS}});
        EXPECT_EQ(found.size(), 1U);
        return found.empty() ? nullptr : found[0];
    }

    // The object that stands in for a card that has none: the token layer ranks the certificates itself.
    PkcsObject* proxy() {
        PkcsObject* object = nullptr;
        EXPECT_EQ(inFrame([&](Token& token) {
                      object = obCreate(token, NrvObjectHandle::None);
                      if (object == nullptr) return CKR_HOST_MEMORY;
                      object->featureType = VXCKH_KEY_CONTAINERS;
                      return VXR_OK;
                  }),
                  VXR_OK);
        return object;
    }

    VxResult makeDefault(const std::string& name) {
        return inFrame([&](Token& token) {
            PkcsTemplate tmpl;
            VX_TRY(tmplAdd(tmpl, {{VXCKA_CAPI_DEFAULT_KC, std::string_view(name)}}));
            return token.model->writeObject(token, NrvObjectHandle::Capi, tmpl);
        });
    }

    uint8_t mapFlags(BYTE index) { return reader->card().file("mscp", "cmapfile").value().at(index * kMapRecord + 80); }
};

TEST_P(DefaultContainer, TheNewestLogonCertificateChoosesTheDefaultContainer) {
    enrolThree();
    EXPECT_EQ(defaultOf(proxy()), "logon-2022");
    EXPECT_EQ(defaultOf(proxy(), VXCKA_CNG_DEFAULT_KC), "logon-2022");
}

// Cards without a static profile make elliptic-curve keys.
using EcDefaultContainer = DefaultContainer;

TEST_P(EcDefaultContainer, OnlyCngConsidersEllipticCurveKeys) {
    storeCertificate("ksc00", makeCertificate({.key = ecPublicKey(256, enrol(0, AT_ECDSA_P256, "ec-2022", 256)),
                                               .notBefore = 1640995200,
                                               .extendedKeyUsage = kLogon}));
    storeCertificate("kxc01", makeCertificate({.key = rsaPublicKey(enrol(1, kExchange, "rsa-2020")),
                                               .notBefore = 1577836800,
                                               .extendedKeyUsage = kLogon}));
    EXPECT_EQ(defaultOf(proxy()), "rsa-2020");
    EXPECT_EQ(defaultOf(proxy(), VXCKA_CNG_DEFAULT_KC), "ec-2022");
}

TEST_P(DefaultContainer, AKeyWithoutCertificateIsChosenOnlyWhenNoneHasOne) {
    enrol(0, kExchange, "no-certificate");
    EXPECT_EQ(defaultOf(proxy()), "no-certificate");
    storeCertificate("kxc01", makeCertificate({.key = rsaPublicKey(enrol(1, kExchange, "certified")),
                                               .extendedKeyUsage = "clientAuth"}));
    EXPECT_EQ(defaultOf(proxy()), "certified");
}

// The card marks its default in the map: unmarked, the first logon certificate's container; a container that is made
// the default keeps the mark alone, and a reset gives it back to the first container.
TEST_P(DefaultContainer, TheCardsDefaultIsMarkedInTheMap) {
    enrolThree();
    PkcsObject* keyContainers = cardObject();
    ASSERT_NE(keyContainers, nullptr);
    EXPECT_EQ(defaultOf(keyContainers), "logon-2020");

    ASSERT_EQ(makeDefault("logon-2022"), VXR_OK);
    EXPECT_EQ(mapFlags(2), CONTAINER_MAP_VALID_CONTAINER | CONTAINER_MAP_DEFAULT_CONTAINER);
    EXPECT_EQ(mapFlags(1), CONTAINER_MAP_VALID_CONTAINER);
    EXPECT_EQ(defaultOf(keyContainers), "logon-2022");

    ASSERT_EQ(makeDefault(""), VXR_OK);
    EXPECT_EQ(mapFlags(0), CONTAINER_MAP_VALID_CONTAINER | CONTAINER_MAP_DEFAULT_CONTAINER);
    EXPECT_EQ(mapFlags(2), CONTAINER_MAP_VALID_CONTAINER);
    EXPECT_EQ(defaultOf(keyContainers), "for-mail");
}

// A reset never marks a record that holds no container: Windows would log on with a container that is not there.
TEST_P(DefaultContainer, AResetPassesOverAnEmptyFirstRecord) {
    storeCertificate(
        "kxc01", makeCertificate({.key = rsaPublicKey(enrol(1, kExchange, "only-one")), .extendedKeyUsage = kLogon}));
    ASSERT_EQ(makeDefault("only-one"), VXR_OK);
    ASSERT_EQ(makeDefault(""), VXR_OK);
    EXPECT_EQ(mapFlags(0), 0);
    EXPECT_EQ(mapFlags(1), CONTAINER_MAP_VALID_CONTAINER | CONTAINER_MAP_DEFAULT_CONTAINER);
}

TEST_P(DefaultContainer, FriendlyNamesComeFromTheSubjectAndTheKeyUsage) {
    setSetting("CalculateCertFriendlyName", 1, "CertStore");
    storeCertificate("kxc00", makeCertificate({.key = rsaPublicKey(enrol(0, kExchange, "named")),
                                               .subject = {{"CN", "Test"}},
                                               .keyUsage = "digitalSignature,keyEncipherment"}));
    // A root certificate, whose key no key of the card holds.
    const size_t maximum = reader->card().file("mscp", "cmapfile")->size() / kMapRecord;
    char root[8];
    std::snprintf(root, sizeof root, "kxc%02zx", maximum + 1);
    storeCertificate(root, makeCertificate({.subject = {{"O", "Org"}, {"CN", "Ada"}, {"CN", "Lovelace"}}}));
    std::map<std::string, std::string> names;
    for (PkcsObject* certificate : find({{CKA_CLASS, CKO_CERTIFICATE}})) {
        const Bytes name = read(certificate, VXCKA_CERTIFICATE_FNAME);
        ASSERT_GE(name.size(), 2U);
        EXPECT_EQ(Bytes(name.end() - 2, name.end()), hex("00 00"));
        std::string text;
        for (size_t i = 0; i + 2 < name.size(); i += 2) text += static_cast<char>(name[i]);
        names[std::string(asText(read(certificate, CKA_LABEL)))] = text;
    }
    EXPECT_THAT(names,
                testing::UnorderedElementsAre(testing::Pair(testing::_, "Test's Digital Signature, Key Encipherment"),
                                              testing::Pair(testing::_, "Ada Lovelace")));
}

INSTANTIATE_TEST_SUITE_P(, EcDefaultContainer, testing::Values("plus", "plus-sm"), cardTestName);
INSTANTIATE_TEST_SUITE_P(, DefaultContainer, testing::Values("plus", "plus-sm", "cc"), cardTestName);

}  // namespace
