/*
 * Runs signatures and certificate reads through a simulated reader that shows the holder a text
 * and signs only on acceptance. The fixture binds a card with one RSA key, logs the user in and
 * clears the reader's history, so that the tests count their own commands alone. A signature
 * request carries the text to show and an empty attribute, which the engine fills with the
 * reader's record. Results are checked against the card's public key with OpenSSL, and against the
 * commands seen on the wire.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "CRYPTO/mechanisms.h"
#include "Norvane/cert_compression.h"
#include "Norvane/keys/sign.h"
#include "Norvane/object_handle.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/swys.h"
#include "data/attribute_types.h"
#include "support/certificates.h"
#include "support/engine_test.h"

namespace {

constexpr uint8_t kSwysClass = 0xD0;
constexpr uint8_t kGetCertificate = 0x3A;
const Bytes kSha256Info = hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");

Bytes sha256(const Bytes& data) {
    Bytes digest(32);
    EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

// OpenSSL gets the bare digest here and accounts for the SHA-256 prefix itself, because the
// signature digest is set. Each call must return exactly 1, as failures can also be negative,
// which would count as true.
bool verifiesPkcs1(const TestKey& key, const Bytes& digest, const Bytes& signature) {
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    const bool ok = pctx != nullptr && EVP_PKEY_verify_init(pctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(pctx, EVP_sha256()) == 1 &&
                    EVP_PKEY_verify(pctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

// A card with one RSA key in a signing reader, which the driver knows by the name that the settings give it.
class SigningReader : public EngineTest {
protected:
    void SetUp() override {
        sim::Variant variant = sim::Variant::plus();
        variant.containers = {{.index = 0, .spec = sim::KeySpec::RsaExchange, .rsaBits = 2048}};
        // The reader holds this one certificate twice, plain at index 0 and compressed at index 1,
        // so both reads must give the same bytes.
        certificate = makeCertificate();
        Buffer packed;
        ASSERT_EQ(nrv_compressCert(certificate, packed), VXR_OK);
        // The reader's name matches the second entry of the list, so the engine has to look past
        // the first.
        setSetting("SwysReaderName", "Other,Signing Test");
        bind(variant, {.kind = sim::ReaderKind::Signing,
                       .name = "Signing Test " + std::to_string(GetCurrentProcessId()),
                       .certificates = {certificate, toBytes(packed.view())}});
        const Bytes pin = ascii(sim::kUserPin);
        ASSERT_EQ(onCard([&](NrvContext& ctx) { return nrv_LoginRole(ctx, NrvRole::User, ByteView(pin)); }), VXR_OK);
        reader->clearHistory();
    }

    template <typename Body>
    VxResult onCard(Body body) {
        // The frame hands out the base type, while the engine calls under test need the context.
        // The cast is unchecked and relies on the bound token being an NrvContext.
        return inFrame([&](Token& token) { return body(static_cast<NrvContext&>(token)); });
    }

    // What the reader is to show, and where its record of the signature goes.
    PkcsTemplate shown(uint32_t padding = 0) {
        PkcsTemplate request;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(tmplAdd(request, {{VXCKA_SWYS_DATA, ByteView(shownText)},
                                    {VXCKA_SWYS_HASH_MECHANISM, CKM_SHA256},
                                    {VXCKA_SWYS_PADDING, padding}}),
                  VXR_OK);
        EXPECT_EQ(tmplAddQueries(request, {VXCKA_SWYS_SIGN}), VXR_OK);
        return request;
    }

    VxResult sign(PkcsTemplate& request, Bytes& signature) {
        // A 2048-bit key gives 256 bytes, so 512 leaves room. The buffer is then cut to the length
        // written, which starts at 0.
        signature.resize(512);
        size_t written = 0;
        // CKM_RSA_PKCS pads its input but adds no hash identifier, so the caller puts the 19-byte
        // prefix before the 32-byte digest, 51 bytes in all.
        const Bytes info = kSha256Info + digest;
        const VxResult result = onCard([&](NrvContext& ctx) {
            CardKey key;
            VX_TRY(nrvKeyOfHandle(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), key));
            return nrv_Sign(ctx, {.key = key, .mechanism = CKM_RSA_PKCS, .input = info, .shown = &request}, signature,
                            written);
        });
        signature.resize(written);
        return result;
    }

    // The questions for the reader's certificates, or for all that the reader does itself.
    size_t readerCommands(std::optional<uint8_t> ins = {}) const {
        // Without an instruction, each command of the reader's class counts. The size is tested
        // first, since both leading bytes are read.
        return static_cast<size_t>(std::ranges::count_if(reader->wire(), [&](const sim::Exchange& e) {
            return e.command.size() > 1 && e.command[0] == kSwysClass && (!ins || e.command[1] == *ins);
        }));
    }

    TestKey cardKey() const {
        return rsaPublicKey(reader->card().containerKey(0, sim::KeySpec::RsaExchange)->publicValue());
    }

    Bytes certificate;
    const Bytes shownText = ascii("Pay 100 to Alice");
    // Deliberately not the digest of the shown text, so the record's digest can be told from the
    // one that is signed.
    const Bytes digest = sha256(ascii("the order"));
};

TEST_F(SigningReader, SignsWhatItShowsOnceTheHolderAccepts) {
    PkcsTemplate request = shown();
    reader->expect(sim::Person::confirms());
    Bytes signature;
    ASSERT_EQ(sign(request, signature), VXR_OK);
    EXPECT_TRUE(verifiesPkcs1(cardKey(), digest, signature));

    // The reader's record of it: the digest of what it showed, then the signature.
    const ByteView record = tmplGetBytes(request, VXCKA_SWYS_SIGN);
    ByteView value;
    ASSERT_EQ(tlvFind(record, 0xC1, value), VXR_OK);
    EXPECT_EQ(toBytes(value), sha256(shownText));
    ASSERT_EQ(tlvFind(record, 0xE9, value), VXR_OK);
    EXPECT_EQ(toBytes(value), signature);
}

TEST_F(SigningReader, ARejectionOrAnUnknownPaddingGivesNoSignature) {
    PkcsTemplate request = shown();
    reader->expect(sim::Person::cancels());
    Bytes signature;
    EXPECT_EQ(sign(request, signature), CKR_FUNCTION_CANCELED);
    EXPECT_TRUE(tmplGetBytes(request, VXCKA_SWYS_SIGN).empty());

    // The padding is refused before anything is sent, hence the count of 0. The history is cleared
    // first because the rejected signature has left its own commands there.
    PkcsTemplate unknownPadding = shown(3);
    reader->clearHistory();
    EXPECT_EQ(onCard([&](NrvContext& ctx) { return nrv_swysGetSign(ctx, unknownPadding); }), CKR_FUNCTION_FAILED);
    EXPECT_EQ(readerCommands(), 0U);
}

TEST_F(SigningReader, ItsCertificatesAreReadOnceAndUnpacked) {
    ASSERT_EQ(onCard([&](NrvContext& ctx) {
                  Buffer own;
                  Buffer authorities;
                  VX_TRY(nrv_swysGetCertificatesMap(ctx, &own, &authorities));
                  EXPECT_EQ(toHex(own.view()), "00 01");
                  EXPECT_EQ(toHex(authorities.view()), "");
                  // With the call above, this makes seven requests: three for the map and two for
                  // each certificate. Only three certificate commands may reach the reader, so
                  // repeated requests have to be answered from what was already read.
                  for (int round = 0; round < 2; ++round) {
                      VX_TRY(nrv_swysGetCertificatesMap(ctx, &own, nullptr));
                      for (uint8_t index : {0, 1}) {
                          Buffer read;
                          VX_TRY(nrv_swysGetCertificate(ctx, index, read));
                          EXPECT_EQ(toBytes(read.view()), certificate);
                      }
                  }
                  return VXR_OK;
              }),
              VXR_OK);
    EXPECT_EQ(readerCommands(kGetCertificate), 3U);
}

}  // namespace
