// The keys and certificates of the containers as the token layer sees them, after Windows has enrolled them through
// the export.
#include "Norvane/objects/container_objects.h"
#include "Norvane/containers/container_map.h"
#include "Norvane/objects/enrolled_card.h"
#include "Norvane/objects/object_view.h"
#include "Norvane/pin/login.h"
#include "pcsc/reader_driver.h"

namespace {

using ContainerObjects = EnrolledCard;
using ListedObjects = EnrolledCard;  // on the .NET card too

TEST_P(ListedObjects, AnEnrolledKeyAndItsCertificateAreListedWithTheirAttributes) {
    const Bytes modulus = enrol(0, kExchange, "enrolled-by-windows");
    ASSERT_FALSE(modulus.empty());
    const Bytes certificate = makeCertificate(
        {.key = rsaPublicKey(modulus), .notBefore = 1609459200, .keyUsage = "digitalSignature,keyEncipherment"});
    storeCertificate("kxc00", certificate);

    const std::vector<PkcsObject*> keys = find({{CKA_TOKEN, 1}, {CKA_CLASS, VXCKO_ANY_PRIVATE_KEY}});
    ASSERT_EQ(engineHandles(keys), std::vector<uint32_t>{0x85010000});
    PkcsObject* key = keys[0];
    EXPECT_EQ(read(key, CKA_MODULUS), modulus);
    EXPECT_EQ(number(key, CKA_KEY_TYPE), CKK_RSA);
    EXPECT_EQ(number(key, CKA_DECRYPT), 1U);
    EXPECT_EQ(number(key, CKA_LOCAL), 1U);
    EXPECT_EQ(number(key, CKA_EXTRACTABLE), 0U);
    EXPECT_EQ(number(key, VXCKA_CONTAINER_INDEX), 0U);
    EXPECT_EQ(number(key, VXCKA_PIN_ROLE_ID), CKU_USER);
    EXPECT_EQ(number(key, VXCKA_CAPI_KEYSIGNATURE), 0U);
    EXPECT_EQ(asText(read(key, VXCKA_CAPI_KEY_CONTAINER)), "enrolled-by-windows");
    EXPECT_EQ(asText(read(key, CKA_START_DATE)), "20210101");

    const std::vector<PkcsObject*> publicKeys = find({{CKA_CLASS, CKO_PUBLIC_KEY}});
    ASSERT_EQ(engineHandles(publicKeys), std::vector<uint32_t>{0x84010000});
    EXPECT_EQ(read(publicKeys[0], CKA_MODULUS), modulus);
    EXPECT_EQ(number(publicKeys[0], CKA_MODULUS_BITS), 2048U);
    EXPECT_EQ(number(publicKeys[0], CKA_ENCRYPT), 1U);

    const std::vector<PkcsObject*> certificates = find({{CKA_CLASS, CKO_CERTIFICATE}});
    ASSERT_EQ(engineHandles(certificates), std::vector<uint32_t>{0x81010000});
    PkcsObject* cert = certificates[0];
    EXPECT_EQ(read(cert, CKA_VALUE), certificate);
    EXPECT_EQ(asText(read(cert, CKA_LABEL)), guidOf(modulus));
    EXPECT_EQ(read(cert, CKA_ID), sha1(modulus));
    const Bytes digest = sha1(certificate);
    EXPECT_EQ(read(cert, CKA_CHECK_VALUE), Bytes(digest.begin(), digest.begin() + 3));
    EXPECT_EQ(read(cert, CKA_SERIAL_NUMBER), hex("02 01 01"));
    EXPECT_EQ(number(cert, CKA_CERTIFICATE_CATEGORY), 1U);
    EXPECT_EQ(asText(read(cert, VXCKA_CAPI_KEY_CONTAINER)), "enrolled-by-windows");
}

// The card's answer that a key is missing leaves a slot out; any other failure of the card is the search's.
TEST_P(ContainerObjects, ACardThatCannotBeReadIsNotACardWithoutKeys) {
    enrol(0, kExchange, "enrolled-by-windows");
    constexpr uint8_t kGetData = 0xCB;
    const auto list = [this] {
        Vector<NrvObjectHandle> handles;
        forgetCard();
        const VxResult result = inFrame([&](Token& token) { return nrv_formatFindObjects(token, {}, handles); });
        return std::pair(result, handles.size());
    };
    reader->inject({.kind = sim::Fault::Kind::Refusal, .times = 100, .ins = kGetData, .status = 0x6F00});
    EXPECT_NE(list().first, VXR_OK);
    reader->clearFaults();
    EXPECT_EQ(list(), std::pair(VXR_OK, size_t{2}));
}

TEST_P(ContainerObjects, DeletingOneKeyOfTwoLeavesTheOtherAndTheContainer) {
    const Bytes exchange = enrol(1, kExchange, "two-keys");
    const Bytes signature = enrol(1, kSignature, "two-keys");
    ASSERT_FALSE(signature.empty());
    const NrvObjectHandle signing = makeObjectHandle(ObjectClass::RsaPrivateKey, KeySpec::RsaSignature, 1);
    ASSERT_EQ(inFrame([&](Token& token) { return token.model->destroyObject(token, signing); }), VXR_OK);
    const sim::CardImage card = reader->card();
    EXPECT_EQ(card.containerKey(1, static_cast<sim::KeySpec>(kSignature)), nullptr);
    ASSERT_NE(card.containerKey(1, static_cast<sim::KeySpec>(kExchange)), nullptr);
    EXPECT_EQ(card.containerKey(1, static_cast<sim::KeySpec>(kExchange))->publicValue(), exchange);
    EXPECT_EQ(engineHandles(find({{CKA_TOKEN, 1}, {CKA_CLASS, VXCKO_ANY_PRIVATE_KEY}})),
              std::vector<uint32_t>{0x85010001});

    const NrvObjectHandle decrypting = makeObjectHandle(ObjectClass::RsaPrivateKey, KeySpec::RsaExchange, 1);
    ASSERT_EQ(inFrame([&](Token& token) { return token.model->destroyObject(token, decrypting); }), VXR_OK);
    EXPECT_EQ(sim::CardImage(reader->card()).containerKey(1, static_cast<sim::KeySpec>(kExchange)), nullptr);
    CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetContainerInfo, 1, 0, &info), SCARD_E_NO_KEY_CONTAINER);
}

// Where a key was made is remembered from the card's answer or the container's record, never from a lost answer.
TEST_P(ContainerObjects, ALostAnswerOnWhereAKeyWasMadeIsReturnedAndNotRemembered) {
    enrol(0, kExchange, "enrolled-by-windows");
    const NrvObjectHandle key = makeObjectHandle(ObjectClass::RsaPrivateKey, KeySpec::RsaExchange, 0);
    bool generated = false;
    const auto ask = [&] { return inFrame([&](Token& token) { return nrv_isKeyGenerated(token, key, generated); }); };
    constexpr uint8_t kGetData = 0xCB;
    reader->inject({.kind = sim::Fault::Kind::TransportError, .ins = kGetData});
    EXPECT_TRUE(isTransportFailure(ask()));
    ASSERT_EQ(ask(), VXR_OK);
    EXPECT_TRUE(generated);
}

// The engine stores a certificate in its key's container, compressed as Windows would; one without a container is a
// root certificate, kept above the containers' indices and in the root store.
TEST_P(ContainerObjects, ACreatedCertificateIsStoredCompressedAndReadsBack) {
    const Bytes modulus = enrol(2, kExchange, "renewed-by-the-token");
    const Bytes certificate = makeCertificate({.key = rsaPublicKey(modulus), .extendedKeyUsage = "msSmartcardLogin"});
    const auto create = [this](const Bytes& value, NrvObjectHandle& handle) {
        return inFrame([&](Token& token) {
            PkcsTemplate tmpl;
            VX_TRY(tmplAdd(tmpl, {{CKA_CLASS, CKO_CERTIFICATE}, {CKA_VALUE, ByteView(value)}}));
            return token.model->createObject(token, tmpl, handle);
        });
    };
    NrvObjectHandle handle{};
    ASSERT_EQ(create(certificate, handle), VXR_OK);
    EXPECT_EQ(valueOf(handle), 0x81010002U);
    const std::optional<Bytes> stored = reader->card().file("mscp", "kxc02");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(Bytes(stored->begin(), stored->begin() + 4), (Bytes{0x01, 0x00, static_cast<uint8_t>(certificate.size()),
                                                                  static_cast<uint8_t>(certificate.size() >> 8)}));
    EXPECT_LT(stored->size(), certificate.size());
    EXPECT_EQ(expanded(*stored), certificate);
    // Its logon usage makes its container the default one.
    const Bytes map = reader->card().file("mscp", "cmapfile").value();
    EXPECT_EQ(map.at(2 * kMapRecord + 80), CONTAINER_MAP_VALID_CONTAINER | CONTAINER_MAP_DEFAULT_CONTAINER);
    EXPECT_EQ(create(certificate, handle), VXR_EXISTS);

    const TestKey authorityKey = makeRsaKey(2048);
    const Bytes root =
        makeCertificate({.key = authorityKey, .subject = {{"CN", "Card Root"}}, .selfSigned = true, .isCa = true});
    ASSERT_EQ(create(root, handle), VXR_OK);
    const uint32_t maximum = static_cast<uint32_t>(reader->card().file("mscp", "cmapfile")->size() / kMapRecord);
    EXPECT_EQ(valueOf(handle), 0x81010000U | (maximum + 1));
    char name[8];
    std::snprintf(name, sizeof name, "kxc%02x", maximum + 1);
    ASSERT_TRUE(reader->card().file("mscp", name).has_value());
    const std::vector<PkcsObject*> authorities = find({{CKA_CLASS, CKO_CERTIFICATE}, {CKA_CERTIFICATE_CATEGORY, 2}});
    // The root store holds it too, but it is listed once, under its file.
    ASSERT_EQ(engineHandles(authorities), std::vector<uint32_t>{valueOf(handle)});
    EXPECT_EQ(read(authorities[0], CKA_VALUE), root);
}

// Past index 255 a root certificate would take a container certificate's name; such a card takes no more.
TEST_P(ContainerObjects, NoRootCertificateGoesPastTheLastIndex) {
    storeCertificate("kxcff", makeCertificate());
    const Bytes root = makeCertificate({.key = makeRsaKey(2048), .selfSigned = true, .isCa = true});
    const sim::CardImage before = reader->card();
    NrvObjectHandle handle{};
    EXPECT_EQ(inFrame([&](Token& token) {
                  PkcsTemplate tmpl;
                  VX_TRY(tmplAdd(tmpl, {{CKA_CLASS, CKO_CERTIFICATE}, {CKA_VALUE, ByteView(root)}}));
                  return token.model->createObject(token, tmpl, handle);
              }),
              CKR_DEVICE_MEMORY);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

// A key that Windows has not yet named in the map gets a record in the map that the driver hands out; the card's copy
// follows at the next login.
TEST_P(ContainerObjects, ALoginWritesTheRepairedMapBack) {
    ASSERT_EQ(provider->generateKey(0, kExchange, 2048), kOk);
    const auto flagsOnCard = [this] { return reader->card().file("mscp", "cmapfile").value().at(80); };
    ASSERT_EQ(flagsOnCard(), 0);
    // Another program changes the card's marker; the next one to bind the card finds its content new.
    sim::CardImage changed = reader->card();
    Bytes cardcf = changed.file("", "cardcf").value();
    ++cardcf.at(0);
    changed.putFile("", "cardcf", cardcf);
    bind(changed);
    Bytes shown;
    uint8_t flagsBeforeLogin = 0xFF;
    ASSERT_EQ(inFrame([&](Token& token) {
                  ContainersMap map;
                  VX_TRY(nrv_getContainersMap(token, map));
                  shown = toBytes(map.bytes.view());
                  flagsBeforeLogin = flagsOnCard();
                  return nrv_LoginRole(token, NrvRole::User, asBytes(sim::kUserPin));
              }),
              VXR_OK);
    ASSERT_GE(shown.size(), kMapRecord);
    EXPECT_EQ(shown.at(80), CONTAINER_MAP_VALID_CONTAINER);
    EXPECT_EQ(flagsBeforeLogin, 0);
    const Bytes onCard = reader->card().file("mscp", "cmapfile").value();
    EXPECT_EQ(Bytes(onCard.begin(), onCard.begin() + kMapRecord), Bytes(shown.begin(), shown.begin() + kMapRecord));
}

// Windows removes a certificate by its file; the card's object file and the token layer's record go with it.
TEST_P(ContainerObjects, RemovingACertificateFileTakesItsObjectAlong) {
    storeCertificate("kxc00", makeCertificate({.key = rsaPublicKey(enrol(0, kExchange, "to-be-cleared"))}));
    // The token layer's object file of the certificate, as it leaves one.
    if (!contains(reader->card().directoryNames(), "p11")) {
        ASSERT_EQ(provider->call(&CARD_DATA::pfnCardCreateDirectory, const_cast<char*>("p11"), UserCreateDeleteDirAc),
                  kOk);
    }
    ASSERT_EQ(provider->createFile("p11", "pubkxc00", 0, EveryoneReadUserWriteAc), kOk);
    ASSERT_EQ(provider->writeFile("p11", "pubkxc00", hex("01 02 03")), kOk);
    ASSERT_EQ(engineHandles(find({{CKA_CLASS, CKO_CERTIFICATE}})), std::vector<uint32_t>{0x81010000});
    ASSERT_EQ(provider->deleteFile("mscp", "kxc00"), kOk);
    EXPECT_EQ(reader->card().file("mscp", "kxc00"), std::nullopt);
    EXPECT_EQ(reader->card().file("p11", "pubkxc00"), std::nullopt);
    EXPECT_EQ(inFrame([](Token& token) {
                  return obFindByEngineHandle(token, NrvObjectHandle{0x81010000}) == nullptr ? VXR_OK : VXR_EXISTS;
              }),
              VXR_OK);
    EXPECT_THAT(find({{CKA_CLASS, CKO_CERTIFICATE}}), testing::IsEmpty());
}

// A card without the token layer's object files gives up a certificate all the same.
TEST_P(ListedObjects, ACertificateWithoutObjectFilesIsRemoved) {
    if (contains(reader->card().directoryNames(), "p11")) GTEST_SKIP() << "the card has object files";
    storeCertificate("kxc00", makeCertificate({.key = rsaPublicKey(enrol(0, kExchange, "no-objects"))}));
    ASSERT_EQ(engineHandles(find({{CKA_CLASS, CKO_CERTIFICATE}})), std::vector<uint32_t>{0x81010000});
    EXPECT_EQ(provider->deleteFile("mscp", "kxc00"), kOk);
    EXPECT_EQ(reader->card().file("mscp", "kxc00"), std::nullopt);
}

// The protection bits of a container's record make its keys read-only, and its certificate with them unless they say
// otherwise. Refused deletions leave the card as it was.
TEST_P(ContainerObjects, AReadOnlyContainerKeepsItsKeysAndMaybeItsCertificate) {
    storeCertificate("kxc00", makeCertificate({.key = rsaPublicKey(enrol(0, kExchange, "protected"))}));
    const sim::CardImage enrolled = reader->card();
    for (const auto& [protection, certificateLocked] : {std::pair<uint8_t, bool>{0x10, true}, {0xD0, false}}) {
        SCOPED_TRACE(protection);
        sim::CardImage card = enrolled;
        card.files.at(sim::ef::kContainersInfo).content.at(3) |= protection;  // the exchange key's byte
        // A marker of its own for each case, so that nothing that was known of the card before counts.
        Bytes cardcf = card.file("", "cardcf").value();
        cardcf.at(0) = static_cast<uint8_t>(cardcf.at(0) + 1 + protection);
        card.putFile("", "cardcf", cardcf);
        bind(card);
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        const std::vector<PkcsObject*> keys = find({{CKA_TOKEN, 1}, {CKA_CLASS, VXCKO_ANY_PRIVATE_KEY}});
        const std::vector<PkcsObject*> certificates = find({{CKA_CLASS, CKO_CERTIFICATE}});
        ASSERT_EQ(keys.size(), 1U);
        ASSERT_EQ(certificates.size(), 1U);
        EXPECT_EQ(number(keys[0], CKA_MODIFIABLE), 0U);
        EXPECT_EQ(number(keys[0], VXCKA_DESTROYABLE), 0U);
        EXPECT_EQ(number(certificates[0], CKA_MODIFIABLE), certificateLocked ? 0U : 1U);

        const sim::CardImage before = reader->card();
        const auto destroy = [this](PkcsObject* object) {
            return inFrame([&](Token& token) { return token.model->destroyObject(token, object->engineHandle); });
        };
        EXPECT_EQ(destroy(keys[0]), VXR_CONTAINER_READ_ONLY);
        if (certificateLocked) EXPECT_EQ(destroy(certificates[0]), VXR_FILE_READ_ONLY);
        EXPECT_EQ(sim::differences(before, reader->card()), "");
    }
}

// The root store's certificates are authorities of the card, each under a handle that its content gives.
TEST_P(ContainerObjects, TheRootStoresCertificatesAreListedAsAuthorities) {
    const TestKey key = makeRsaKey(2048);
    const Bytes root =
        makeCertificate({.key = key, .subject = {{"CN", "Store Root"}}, .selfSigned = true, .isCa = true});
    ASSERT_EQ(provider->createFile("mscp", "msroots", 0, EveryoneReadUserWriteAc), kOk);
    ASSERT_EQ(provider->writeFile("mscp", "msroots", compressed(makeCertificateBag({root}))), kOk);
    const std::vector<PkcsObject*> authorities = find({{CKA_CLASS, CKO_CERTIFICATE}, {CKA_CERTIFICATE_CATEGORY, 2}});
    ASSERT_EQ(authorities.size(), 1U);
    EXPECT_EQ(valueOf(authorities[0]->engineHandle) >> 24, 0x82U);
    EXPECT_EQ(read(authorities[0], CKA_VALUE), root);
    EXPECT_EQ(asText(read(authorities[0], CKA_LABEL)), guidOf(modulusOf(key)));
    EXPECT_EQ(number(authorities[0], VXCKA_PIN_ROLE_ID), CKU_USER);
    // Certificates of the holder's own are not authorities.
    EXPECT_THAT(find({{CKA_CLASS, CKO_CERTIFICATE}, {CKA_CERTIFICATE_CATEGORY, 1}}), testing::IsEmpty());
}

// A root store written anew is listed anew, in the process that wrote it too.
TEST_P(ContainerObjects, ARewrittenRootStoreIsListedAsItNowIs) {
    const auto rootCertificate = [](const char* name) {
        return makeCertificate({.key = makeRsaKey(2048), .subject = {{"CN", name}}, .selfSigned = true, .isCa = true});
    };
    const Bytes first = rootCertificate("First Root");
    const Bytes second = rootCertificate("Second Root");
    const auto authorities = [this] {
        std::vector<Bytes> values;
        for (PkcsObject* object : find({{CKA_CLASS, CKO_CERTIFICATE}, {CKA_CERTIFICATE_CATEGORY, 2}})) {
            values.push_back(read(object, CKA_VALUE));
        }
        return values;
    };
    ASSERT_EQ(provider->createFile("mscp", "msroots", 0, EveryoneReadUserWriteAc), kOk);
    ASSERT_EQ(provider->writeFile("mscp", "msroots", compressed(makeCertificateBag({first}))), kOk);
    ASSERT_EQ(authorities(), std::vector<Bytes>{first});
    ASSERT_EQ(provider->writeFile("mscp", "msroots", compressed(makeCertificateBag({second, first}))), kOk);
    EXPECT_THAT(authorities(), testing::UnorderedElementsAre(first, second));
    ASSERT_EQ(provider->writeFile("mscp", "msroots", compressed(makeCertificateBag({second}))), kOk);
    EXPECT_EQ(authorities(), std::vector<Bytes>{second});
}

// The exponent takes the form that the asker's buffer has room for; a search for a user type of no role finds nothing.
TEST_P(ContainerObjects, TheExponentFitsItsBufferAndAnUnknownUserTypeIsRefused) {
    enrol(1, kExchange, "exponent");
    const NrvObjectHandle handle = makeObjectHandle(ObjectClass::RsaPublicKey, KeySpec::RsaExchange, 1);
    const auto exponent = [&](size_t capacity, Bytes& value) {
        return inFrame([&](Token& token) {
            PkcsTemplate tmpl;
            VX_TRY(tmplAddSized(tmpl, CKA_PUBLIC_EXPONENT, capacity));
            VX_TRY(nrv_formatReadObject(token, handle, tmpl));
            value = toBytes(tmpl[0].value.view());
            return VXR_OK;
        });
    };
    Bytes value;
    ASSERT_EQ(exponent(3, value), VXR_OK);
    EXPECT_EQ(value, hex("01 00 01"));
    ASSERT_EQ(exponent(4, value), VXR_OK);
    EXPECT_EQ(value, hex("00 01 00 01"));
    ASSERT_EQ(exponent(64, value), VXR_OK);
    EXPECT_EQ(value, hex("00 01 00 01"));
    EXPECT_EQ(exponent(2, value), CKR_BUFFER_TOO_SMALL);

    Vector<NrvObjectHandle> handles;
    EXPECT_EQ(inFrame([&](Token& token) {
                  PkcsTemplate tmpl;
                  VX_TRY(tmplAdd(tmpl, {{CKA_CLASS, CKO_CERTIFICATE}, {VXCKA_PIN_ROLE_ID, 0x80000009}}));
                  return nrv_formatFindObjects(token, tmpl, handles);
              }),
              CKR_TEMPLATE_INCONSISTENT);
}

// A container's file that holds no certificate has no names to give: the card's data is at fault.
TEST_P(ContainerObjects, AFileThatHoldsNoCertificateNamesNobody) {
    enrol(0, kExchange, "spoilt");
    storeCertificate("kxc00", hex("30 03 02 01 01"));
    const NrvObjectHandle handle = makeObjectHandle(ObjectClass::Certificate, KeySpec::RsaExchange, 0);
    for (const AttrType type : {CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER}) {
        EXPECT_EQ(inFrame([&](Token& token) {
                      PkcsTemplate tmpl;
                      VX_TRY(tmplAddQueries(tmpl, {CKA_CLASS, type}));
                      return nrv_formatReadObject(token, handle, tmpl);
                  }),
                  CKR_DEVICE_ERROR)
            << std::hex << type;
    }
}

// Cards without a static profile make elliptic-curve keys.
using EcContainerObjects = EnrolledCard;

TEST_P(EcContainerObjects, AnEllipticCurveKeyNamesItsCurveAndPoint) {
    const Bytes point = enrol(3, AT_ECDSA_P384, "ec-signing", 384);
    ASSERT_EQ(point.size(), 97U);
    const std::vector<PkcsObject*> keys =
        find({{CKA_TOKEN, 1}, {CKA_CLASS, VXCKO_ANY_PRIVATE_KEY}, {CKA_KEY_TYPE, CKK_EC}});
    ASSERT_EQ(engineHandles(keys), std::vector<uint32_t>{0x87040003});
    EXPECT_EQ(read(keys[0], CKA_EC_PARAMS), hex("06 05 2B 81 04 00 22"));
    EXPECT_EQ(read(keys[0], CKA_EC_POINT), hex("04 61") + point);
    EXPECT_EQ(number(keys[0], CKA_SIGN), 1U);
    EXPECT_EQ(number(keys[0], CKA_DERIVE), 0U);
    EXPECT_EQ(asText(read(keys[0], VXCKA_CAPI_KEY_CONTAINER)), "ec-signing");
    EXPECT_EQ(engineHandles(find({{CKA_CLASS, CKO_PUBLIC_KEY}, {CKA_KEY_TYPE, CKK_EC}})),
              std::vector<uint32_t>{0x86040003});
    // An RSA search leaves it out.
    EXPECT_THAT(find({{CKA_TOKEN, 1}, {CKA_CLASS, VXCKO_ANY_PRIVATE_KEY}, {CKA_KEY_TYPE, CKK_RSA}}),
                testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(, ListedObjects, testing::Values("plus", "plus-sm", "cc", "net"), cardTestName);
INSTANTIATE_TEST_SUITE_P(, EcContainerObjects, testing::Values("plus", "plus-sm"), cardTestName);
INSTANTIATE_TEST_SUITE_P(, ContainerObjects, testing::Values("plus", "plus-sm", "cc"), cardTestName);

}  // namespace
