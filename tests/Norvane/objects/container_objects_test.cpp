// The keys and certificates of the containers as the token layer sees them, after Windows has enrolled them through
// the export: keys made on the card, certificates written to "mscp" and the container map that names them.
#include <gmock/gmock.h>
#include <openssl/sha.h>
#include <zlib.h>

#include "Norvane/objects/object_view.h"
#include "PKCS11/token/object.h"
#include "support/certificates.h"
#include "support/engine_test.h"

namespace {

constexpr DWORD kExchange = AT_KEYEXCHANGE;
constexpr DWORD kSignature = AT_SIGNATURE;
constexpr size_t kMapRecord = 86;

Bytes sha1(const Bytes& data) {
    Bytes digest(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), digest.data());
    return digest;
}

// The container name that a key's digest gives: the first 16 bytes of its SHA-1, in the form of a GUID.
std::string guidOf(const Bytes& key) {
    const Bytes digest = sha1(key);
    const std::string digits = toHex(Bytes(digest.begin(), digest.begin() + 16));
    std::string plain;
    for (const char c : digits) {
        if (c != ' ') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return plain.substr(0, 8) + "-" + plain.substr(8, 4) + "-" + plain.substr(12, 4) + "-" + plain.substr(16, 4) + "-" +
           plain.substr(20, 12);
}

// As Windows stores a certificate: 01 00, its length, its zlib stream.
Bytes compressed(const Bytes& certificate) {
    uLongf size = compressBound(certificate.size());
    Bytes stream(size);
    if (compress(stream.data(), &size, certificate.data(), certificate.size()) != Z_OK)
        throw std::runtime_error("zlib");
    stream.resize(size);
    Bytes stored = {0x01, 0x00, static_cast<uint8_t>(certificate.size()),
                    static_cast<uint8_t>(certificate.size() >> 8)};
    stored.insert(stored.end(), stream.begin(), stream.end());
    return stored;
}

Bytes expanded(const Bytes& stored) {
    uLongf size = stored.at(2) | stored.at(3) << 8;
    Bytes certificate(size);
    if (uncompress(certificate.data(), &size, stored.data() + 4, stored.size() - 4) != Z_OK) return {};
    certificate.resize(size);
    return certificate;
}

Bytes wide(const std::string& text) {
    Bytes bytes;
    for (const char c : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), 0});
    return bytes;
}

class ContainerObjects : public EachCard<EngineTest> {
protected:
    void SetUp() override {
        bind(variant());
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        if (reader->card().chip.hasStaticProfile()) ASSERT_EQ(provider->login(sim::kSignatureRole), kOk);
    }

    // A key made on the card, and the record of its container in the map, as Windows writes it.
    Bytes enrol(BYTE index, DWORD keySpec, const std::string& name, uint8_t flags = CONTAINER_MAP_VALID_CONTAINER) {
        EXPECT_EQ(provider->generateKey(index, keySpec, 2048), kOk);
        Bytes map = provider->readFile("mscp", "cmapfile").value();
        if (map.size() < (index + 1U) * kMapRecord) map.resize((index + 1U) * kMapRecord);
        Bytes record = wide(name);
        record.resize(kMapRecord);
        record[80] = flags;
        const size_t sizeAt = keySpec == kSignature ? 82 : 84;
        record[sizeAt] = 0x00;
        record[sizeAt + 1] = 0x08;
        const Bytes old(map.begin() + index * kMapRecord, map.begin() + (index + 1) * kMapRecord);
        for (const size_t at : {82U, 84U}) {
            if (at != sizeAt) std::copy(old.begin() + at, old.begin() + at + 2, record.begin() + at);
        }
        std::copy(record.begin(), record.end(), map.begin() + index * kMapRecord);
        EXPECT_EQ(provider->writeFile("mscp", "cmapfile", map), kOk);
        const sim::CardImage card = reader->card();
        const sim::Key* key = card.containerKey(index, static_cast<sim::KeySpec>(keySpec));
        return key != nullptr ? key->publicValue() : Bytes{};
    }

    void storeCertificate(const std::string& name, const Bytes& certificate) {
        ASSERT_EQ(provider->createFile("mscp", name, 0, EveryoneReadUserWriteAc), kOk);
        ASSERT_EQ(provider->writeFile("mscp", name, compressed(certificate)), kOk);
    }

    // The token layer's objects that the template finds, by the card model's handles.
    std::vector<PkcsObject*> find(AttrEntries entries) {
        std::vector<PkcsObject*> found;
        EXPECT_EQ(inFrame([&](Token& token) {
                      PkcsTemplate tmpl;
                      VX_TRY(tmplAdd(tmpl, entries));
                      Vector<uint32_t> handles;
                      VX_TRY(obFind(token, tmpl, handles));
                      for (const uint32_t handle : handles) found.push_back(obFindByHandle(token, handle));
                      return VXR_OK;
                  }),
                  VXR_OK);
        return found;
    }

    std::vector<uint32_t> engineHandles(const std::vector<PkcsObject*>& objects) {
        std::vector<uint32_t> handles;
        for (const PkcsObject* object : objects) handles.push_back(valueOf(object->engineHandle));
        return handles;
    }

    // One attribute of an object, read in a card call of its own.
    Bytes read(PkcsObject* object, AttrType type) {
        Bytes value;
        EXPECT_EQ(inFrame([&](Token&) {
                      PkcsTemplate tmpl;
                      VX_TRY(tmplAddQueries(tmpl, {type}));
                      VX_TRY(obGetAttributes(object, tmpl));
                      value = toBytes(tmpl[0].value.view());
                      return VXR_OK;
                  }),
                  VXR_OK)
            << std::hex << type;
        return value;
    }

    uint32_t number(PkcsObject* object, AttrType type) {
        uint32_t value = 0;
        EXPECT_EQ(inFrame([&](Token&) {
                      value = obGetAttrULong(object, type);
                      return VXR_OK;
                  }),
                  VXR_OK);
        return value;
    }
};

TEST_P(ContainerObjects, AnEnrolledKeyAndItsCertificateAreListedWithTheirAttributes) {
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
        const VxResult result = inFrame([&](Token& token) {
            vxCacheFree(token.publicCache);
            vxCacheFree(token.privateCache);
            return nrv_formatFindObjects(token, PkcsTemplate{}, handles);
        });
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

INSTANTIATE_TEST_SUITE_P(, ContainerObjects, testing::Values("plus", "plus-sm", "cc"), cardTestName);

}  // namespace
