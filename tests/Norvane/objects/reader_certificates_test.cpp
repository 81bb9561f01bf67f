// The certificates of a signing reader, as the token layer finds them among the card's objects.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "Norvane/objects/enrolled_card.h"
#include "Norvane/objects/object_view.h"
#include "Norvane/objects/reader_certificates.h"
#include "pcsc/reader_driver.h"

namespace {

constexpr uint8_t kSwysClass = 0xD0;
constexpr uint8_t kGetCertificate = 0x3A;

class ReaderCertificates : public EngineTest {
protected:
    // A card in a reader of that kind, which holds these certificates when it signs.
    void plug(sim::ReaderOptions options) {
        setSetting("SwysReaderName", "Signing Test");
        options.name = "Signing Test " + std::to_string(GetCurrentProcessId());
        // Each a reader of its own, so that none finds what another left in the caches.
        options.serial = "SIM" + std::to_string(++plugged);
        bind(sim::Variant::plus(), options);
        reader->clearHistory();
    }

    void plugSigning(std::vector<Bytes> own, std::vector<Bytes> authorities = {}) {
        plug({.kind = sim::ReaderKind::Signing, .certificates = std::move(own), .authorities = std::move(authorities)});
    }

    // The card model's handles of the device objects that the token layer finds.
    VxResult findDeviceObjects(std::vector<uint32_t>& found) {
        found.clear();
        return inFrame([&](Token& token) {
            PkcsTemplate tmpl;
            VX_TRY(tmplAdd(tmpl, {{CKA_CLASS, CKO_CERTIFICATE}, {VXCKA_DEVICE_OBJECT, 1}}));
            Vector<uint32_t> handles;
            VX_TRY(obFind(token, tmpl, handles));
            for (const uint32_t handle : handles) {
                found.push_back(valueOf(obFindByHandle(token, handle)->engineHandle));
            }
            return VXR_OK;
        });
    }

    std::vector<uint32_t> deviceObjects() {
        std::vector<uint32_t> found;
        EXPECT_EQ(findDeviceObjects(found), VXR_OK);
        return found;
    }

    // One attribute of the object of that card-model handle, as the token layer answers it.
    Bytes read(uint32_t engineHandle, AttrType type) {
        Bytes value;
        EXPECT_EQ(inFrame([&](Token& token) {
                      PkcsObject* object = obFindByEngineHandle(token, NrvObjectHandle{engineHandle});
                      PkcsTemplate tmpl;
                      VX_TRY(tmplAddQueries(tmpl, {type}));
                      VX_TRY(obGetAttributes(object, tmpl));
                      value = toBytes(tmpl[0].value.view());
                      return VXR_OK;
                  }),
                  VXR_OK)
            << std::hex << engineHandle << " " << type;
        return value;
    }

    uint32_t number(uint32_t engineHandle, AttrType type) {
        uint32_t value = 0;
        EXPECT_EQ(inFrame([&](Token& token) {
                      value = obGetAttrULong(obFindByEngineHandle(token, NrvObjectHandle{engineHandle}), type);
                      return VXR_OK;
                  }),
                  VXR_OK);
        return value;
    }

    size_t certificateCommands() const {
        return static_cast<size_t>(std::ranges::count_if(reader->wire(), [](const sim::Exchange& e) {
            return e.command.size() > 1 && e.command[0] == kSwysClass && e.command[1] == kGetCertificate;
        }));
    }

    int plugged = 0;
};

Bytes subjectOf(const Bytes& certificate) {
    const unsigned char* in = certificate.data();
    X509* parsed = d2i_X509(nullptr, &in, static_cast<long>(certificate.size()));
    unsigned char* out = nullptr;
    const int length = parsed != nullptr ? i2d_X509_NAME(X509_get_subject_name(parsed), &out) : 0;
    Bytes subject(out, out + std::max(length, 0));
    OPENSSL_free(out);
    X509_free(parsed);
    return subject;
}

TEST_F(ReaderCertificates, AreFoundAsDeviceObjectsAndAnswerFromTheReadersCertificate) {
    const TestKey rsa = makeRsaKey(2048);
    const Bytes ownRsa = makeCertificate({.key = rsa, .subject = {{"CN", "Reader signing key"}}});
    const Bytes ownEc = makeCertificate({.key = makeEcKey(384)});
    const Bytes authority = makeCertificate({.subject = {{"CN", "Reader CA"}}, .isCa = true});
    const Bytes issuing = makeCertificate({.key = makeRsaKey(2048), .subject = {{"CN", "Issuing CA"}}, .isCa = true});
    const Bytes root = makeCertificate({.subject = {{"CN", "Root CA"}}, .selfSigned = true, .isCa = true});
    plugSigning({ownRsa, ownEc}, {authority, makeCertificateBag({issuing, root})});

    // The own ones sign, the authorities' keys are taken for exchange keys; the index is the reader's number.
    ASSERT_EQ(deviceObjects(), (std::vector<uint32_t>{0x8C020000, 0x8C040001, 0x8D060002, 0x8D010003}));

    EXPECT_EQ(read(0x8C020000, CKA_VALUE), ownRsa);
    EXPECT_EQ(read(0x8C020000, CKA_ID), sha1(modulusOf(rsa)));
    EXPECT_EQ(number(0x8C020000, CKA_CERTIFICATE_CATEGORY), 1U);
    EXPECT_EQ(number(0x8C020000, VXCKA_DEVICE_OBJECT), 1U);
    EXPECT_EQ(number(0x8C020000, CKA_PRIVATE), 0U);
    EXPECT_EQ(number(0x8C020000, VXCKA_DESTROYABLE), 0U);
    EXPECT_EQ(read(0x8C040001, CKA_VALUE), ownEc);
    EXPECT_EQ(number(0x8D060002, CKA_CERTIFICATE_CATEGORY), 2U);
    EXPECT_EQ(read(0x8D060002, CKA_SUBJECT), subjectOf(authority));
    // A chain stands for its first certificate.
    EXPECT_EQ(read(0x8D010003, CKA_VALUE), issuing);
    EXPECT_EQ(number(0x8D010003, CKA_CERTIFICATE_CATEGORY), 2U);

    // The map and each entry are asked for once: the rest comes from the caches.
    EXPECT_EQ(certificateCommands(), 5U);
    EXPECT_EQ(deviceObjects().size(), 4U);
    EXPECT_EQ(certificateCommands(), 5U);
}

TEST_F(ReaderCertificates, AreNotListedUnlessDeviceObjectsAreAskedFor) {
    plugSigning({makeCertificate({.key = makeRsaKey(2048)})});
    EXPECT_EQ(inFrame([&](Token& token) {
                  Vector<NrvObjectHandle> handles;
                  PkcsTemplate tmpl;
                  VX_TRY(tmplAdd(tmpl, {{CKA_CLASS, CKO_CERTIFICATE}}));
                  VX_TRY(nrv_formatFindObjects(token, tmpl, handles));
                  EXPECT_EQ(handles.size(), 0U);
                  return VXR_OK;
              }),
              VXR_OK);
    EXPECT_EQ(certificateCommands(), 0U);
}

TEST_F(ReaderCertificates, AReaderThatDoesNotSignHasNone) {
    for (const sim::ReaderKind kind : {sim::ReaderKind::Plain, sim::ReaderKind::Bare, sim::ReaderKind::PinPad}) {
        plug({.kind = kind});
        EXPECT_EQ(deviceObjects(), std::vector<uint32_t>{}) << static_cast<int>(kind);
        EXPECT_EQ(certificateCommands(), 0U);
    }
}

// Entries that hold no certificate with a key of a known kind are passed over; the others are still listed.
TEST_F(ReaderCertificates, AnEntryThatIsNoCertificateIsLeftOut) {
    const Bytes garbage = hex("30 03 02 01 07");
    const Bytes own = makeCertificate({.key = makeEcKey(256)});
    const Bytes authority = makeCertificate({.isCa = true});
    plugSigning({garbage, own}, {garbage, makeCertificateBag({}), authority});
    EXPECT_EQ(deviceObjects(), (std::vector<uint32_t>{0x8C030001, 0x8D060004}));
    EXPECT_EQ(read(0x8D060004, CKA_VALUE), authority);
}

TEST_F(ReaderCertificates, AMapWithMoreEntriesThanTheLimitIsAnError) {
    const Bytes own = makeCertificate({.key = makeEcKey(256)});
    const std::vector<Bytes> full(kMaxReaderCertificates, own);
    const std::vector<Bytes> tooMany(kMaxReaderCertificates + 1, own);
    struct Case {
        std::vector<Bytes> own;
        std::vector<Bytes> authorities;
        VxResult result;
        size_t listed;
    };
    for (const Case& c : {Case{full, full, VXR_OK, 2 * kMaxReaderCertificates},
                          Case{tooMany, {}, CKR_BUFFER_TOO_SMALL, 0}, Case{{}, tooMany, CKR_BUFFER_TOO_SMALL, 0}}) {
        plugSigning(c.own, c.authorities);
        std::vector<uint32_t> found;
        EXPECT_EQ(findDeviceObjects(found), c.result) << c.own.size() << " " << c.authorities.size();
        EXPECT_EQ(found.size(), c.listed);
    }
}

TEST_F(ReaderCertificates, AReaderThatRefusesEndsTheSearchWithItsError) {
    const Bytes own = makeCertificate({.key = makeEcKey(256)});
    // The map, then the second certificate.
    for (const size_t nth : {1U, 3U}) {
        plugSigning({own, own});
        reader->inject(
            {.kind = sim::Fault::Kind::AlteredAnswer, .nth = nth, .ins = kGetCertificate, .alter = [](Bytes& answer) {
                 answer = {0x6F, 0x00};
             }});
        std::vector<uint32_t> found;
        EXPECT_NE(findDeviceObjects(found), VXR_OK) << nth;
        EXPECT_EQ(found, std::vector<uint32_t>{});

        // Nothing of the refusal was kept.
        EXPECT_EQ(deviceObjects().size(), 2U);
    }

    plugSigning({own});
    reader->inject({.kind = sim::Fault::Kind::TransportError, .ins = kGetCertificate});
    std::vector<uint32_t> found;
    EXPECT_TRUE(isTransportFailure(findDeviceObjects(found)));

    // A packed certificate that cannot be unpacked was not read either.
    Bytes damaged = compressed(own);
    damaged.resize(damaged.size() / 2);
    plugSigning({own, damaged});
    EXPECT_EQ(findDeviceObjects(found), CKR_DEVICE_ERROR);
}

TEST_F(ReaderCertificates, AHandleTheReaderDoesNotListIsInvalid) {
    plugSigning({makeCertificate({.key = makeEcKey(256)})}, {makeCertificate({.isCa = true})});
    ASSERT_EQ(deviceObjects().size(), 2U);
    for (const uint32_t handle : {0x8C030005U, 0x8C030001U, 0x8D060000U}) {
        EXPECT_EQ(inFrame([&](Token& token) {
                      PkcsTemplate tmpl;
                      VX_TRY(tmplAddQueries(tmpl, {CKA_VALUE}));
                      return nrv_formatReadObject(token, NrvObjectHandle{handle}, tmpl);
                  }),
                  CKR_OBJECT_HANDLE_INVALID)
            << std::hex << handle;
    }
}

}  // namespace
