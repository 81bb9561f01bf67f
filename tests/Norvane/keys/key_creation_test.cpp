#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "CRYPTO/mechanisms.h"
#include "Norvane/keys/agreement.h"
#include "Norvane/keys/key_container.h"
#include "Norvane/keys/key_requests.h"
#include "Norvane/keys/sign.h"
#include "Norvane/model/model_ops.h"
#include "key_use_fixture.h"
#include "sim/variant.h"

namespace {

// Containers 0 to 2 hold keys already, so a new key without a container goes to 3.
constexpr ContainerIndex kFirstFree = 3;

class KeyCreation : public KeysOnCard {
protected:
    static PkcsTemplate templateOf(AttrEntries entries) {
        PkcsTemplate tmpl;
        EXPECT_EQ(tmplAddGiven(tmpl, entries), VXR_OK);
        return tmpl;
    }

    static VxResult generate(NrvContext& ctx, KeyAlg alg, uint16_t bits, const PkcsTemplate& tmpl,
                             NrvObjectHandle& handle, uint32_t exponent = kRsaExponentF4) {
        return nrv_genKeyPair(ctx, alg, bits, tmpl, exponent, handle, nullptr, nullptr);
    }

    static Bytes sign(NrvContext& ctx, NrvObjectHandle handle, Mechanism mechanism, const Bytes& hash) {
        Bytes signature(1024);
        size_t written = 0;
        CardKey key;
        EXPECT_EQ(nrvKeyOfHandle(ctx, handle, key), VXR_OK);
        EXPECT_EQ(nrv_Sign(ctx, {.key = key, .mechanism = mechanism, .input = hash}, signature, written), VXR_OK);
        signature.resize(written);
        return signature;
    }

    // The request is refused, and the card is as it was.
    void expectRefused(const std::function<VxResult()>& request, VxResult expected) {
        const sim::CardImage before = reader->card();
        EXPECT_EQ(request(), expected);
        EXPECT_EQ(sim::differences(before, reader->card()), "");
    }
};

bool verifiesPss(const TestKey& key, const Bytes& hash, const Bytes& signature) {
    return verifies(key, hash, signature, [](EVP_PKEY_CTX* c) {
        return EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PSS_PADDING) == 1 &&
               EVP_PKEY_CTX_set_signature_md(c, EVP_sha256()) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(c, RSA_PSS_SALTLEN_AUTO) == 1;
    });
}

Bytes bnParam(const TestKey& key, const char* name) {
    BIGNUM* number = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), name, &number), 1);
    Bytes bytes(static_cast<size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    BN_free(number);
    return bytes;
}

PkcsTemplate rsaImportTemplate(const TestKey& key, AttrEntries extra) {
    const Bytes n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
    const Bytes e = bnParam(key, OSSL_PKEY_PARAM_RSA_E);
    const Bytes d = bnParam(key, OSSL_PKEY_PARAM_RSA_D);
    const Bytes p = bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    const Bytes q = bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    const Bytes dp = bnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT1);
    const Bytes dq = bnParam(key, OSSL_PKEY_PARAM_RSA_EXPONENT2);
    const Bytes qi = bnParam(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
    PkcsTemplate tmpl;
    EXPECT_EQ(tmplAddGiven(tmpl, {{CKA_PRIVATE, 1},
                                  {CKA_MODULUS, ByteView(n)},
                                  {CKA_PUBLIC_EXPONENT, ByteView(e)},
                                  {CKA_PRIVATE_EXPONENT, ByteView(d)},
                                  {CKA_PRIME_1, ByteView(p)},
                                  {CKA_PRIME_2, ByteView(q)},
                                  {CKA_EXPONENT_1, ByteView(dp)},
                                  {CKA_EXPONENT_2, ByteView(dq)},
                                  {CKA_COEFFICIENT, ByteView(qi)}}),
              VXR_OK);
    EXPECT_EQ(tmplAddGiven(tmpl, extra), VXR_OK);
    return tmpl;
}

TEST_P(KeyCreation, AGeneratedKeyTakesTheFirstFreeContainerAndSigns) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        NrvObjectHandle handle{};
        ASSERT_EQ(generate(ctx, KeyAlg::Rsa, 2048, templateOf({{CKA_DECRYPT, 1}}), handle), VXR_OK);
        EXPECT_EQ(handle, privateKeyHandle(KeySpec::RsaExchange, kFirstFree));
        const sim::CardImage image = reader->card();
        ASSERT_NE(image.containerKey(kFirstFree, sim::KeySpec::RsaExchange), nullptr);
        EXPECT_TRUE(image.containerKey(kFirstFree, sim::KeySpec::RsaExchange)->generatedOnCard);
        EXPECT_EQ(sim::inconsistencies(image), "");

        const Bytes hash(32, 0x33);
        EXPECT_TRUE(verifiesPss(publicKey(kFirstFree, sim::KeySpec::RsaExchange), hash,
                                sign(ctx, handle, CKM_SHA256_RSA_PKCS_PSS, hash)));
    });
}

// On a static profile a signature key of the user is one of the signature role's keys.
TEST_P(KeyCreation, AGeneratedSignatureKeySignsWithECDSA) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        NrvObjectHandle handle{};
        ASSERT_EQ(generate(ctx, KeyAlg::Ec, 256, templateOf({{CKA_DECRYPT, 0}, {CKA_DERIVE, 0}}), handle), VXR_OK);
        EXPECT_EQ(handle, privateKeyHandle(KeySpec::EcdsaP256, kFirstFree));
        const Bytes hash(32, 0x44);
        EXPECT_TRUE(verifies(publicKey(kFirstFree, sim::KeySpec::EcdsaP256), hash,
                             derOfEcdsa(sign(ctx, handle, CKM_ECDSA, hash))));
        EXPECT_EQ(sim::inconsistencies(reader->card()), "");
    });
}

TEST_P(KeyCreation, AnImportedRsaKeySignsAsOpenSslsKey) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        const TestKey key = makeRsaKey(2048);
        NrvObjectHandle handle{};
        ASSERT_EQ(
            nrv_importRsaPrvKey(ctx, rsaImportTemplate(key, {{VXCKA_CONTAINER_INDEX, 5}, {CKA_DECRYPT, 1}}), handle),
            VXR_OK);
        EXPECT_EQ(handle, privateKeyHandle(KeySpec::RsaExchange, 5));
        const Bytes hash(32, 0x55);
        EXPECT_TRUE(verifiesPss(key, hash, sign(ctx, handle, CKM_SHA256_RSA_PKCS_PSS, hash)));
        EXPECT_FALSE(reader->card().containerKey(5, sim::KeySpec::RsaExchange)->generatedOnCard);
        EXPECT_EQ(sim::inconsistencies(reader->card()), "");
    });
}

using StaticProfileCreation = KeyCreation;

TEST_P(StaticProfileCreation, ANewKeyOfAContainerTakesTheStaticKeyThatTheContainerHas) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        const sim::CardImage before = reader->card();
        NrvObjectHandle handle{};
        ASSERT_EQ(generate(ctx, KeyAlg::Ec, 384, templateOf({{VXCKA_CONTAINER_INDEX, 1}}), handle), VXR_OK);
        EXPECT_EQ(handle, privateKeyHandle(KeySpec::EcdhP384, 1));
        const sim::CardImage after = reader->card();
        EXPECT_NE(after.containerKey(1, sim::KeySpec::EcdhP384)->publicValue(),
                  before.containerKey(1, sim::KeySpec::EcdhP384)->publicValue());
        EXPECT_EQ(after.files.at(sim::ef::kStaticKeys), before.files.at(sim::ef::kStaticKeys));
    });
}

TEST_P(StaticProfileCreation, TakesNoKeyWhenNoneOfItsKindIsFree) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        NrvObjectHandle handle{};
        // Its one exchange key on P-384 is in container 1.
        expectRefused([&] { return generate(ctx, KeyAlg::Ec, 384, templateOf({}), handle); },
                      CKR_TEMPLATE_INCONSISTENT);
    });
}

TEST_P(KeyCreation, AnImportedEcdhKeyAgreesWithOpenSsl) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        // P-256, of which a static profile has an exchange key left.
        const TestKey key = makeEcKey(256);
        const TestKey peer = makeEcKey(256);
        const Bytes scalar = bnParam(key, OSSL_PKEY_PARAM_PRIV_KEY);
        const Bytes point = pointOf(key);
        const Bytes pointElement = Bytes{0x04, static_cast<uint8_t>(point.size())} + point;
        const Bytes curve = hex("06 08 2A 86 48 CE 3D 03 01 07");
        PkcsTemplate tmpl = templateOf({{CKA_PRIVATE, 1},
                                        {CKA_DERIVE, 1},
                                        {CKA_EC_PARAMS, ByteView(curve)},
                                        {CKA_EC_POINT, ByteView(pointElement)},
                                        {CKA_VALUE, ByteView(scalar)}});
        NrvObjectHandle handle{};
        ASSERT_EQ(nrv_importEccPrvKey(ctx, tmpl, handle), VXR_OK);
        EXPECT_EQ(handle, privateKeyHandle(KeySpec::EcdhP256, kFirstFree));

        const Bytes peerPoint = pointOf(peer);
        Bytes secret(32);
        size_t written = 0;
        ASSERT_EQ(nrv_constructDHAgreement(ctx, handle, Bytes(peerPoint.begin() + 1, peerPoint.end()), secret, written),
                  VXR_OK);
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> derive(EVP_PKEY_CTX_new(peer.get(), nullptr),
                                                                                 EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_derive_init(derive.get()), 1);
        ASSERT_EQ(EVP_PKEY_derive_set_peer(derive.get(), key.get()), 1);
        Bytes expected(32);
        size_t size = expected.size();
        ASSERT_EQ(EVP_PKEY_derive(derive.get(), expected.data(), &size), 1);
        EXPECT_EQ(secret, expected);
    });
}

TEST_P(KeyCreation, ARefusedRequestLeavesTheCardAsItWas) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        NrvObjectHandle handle{};
        const std::string name = "container-1";
        expectRefused([&] { return generate(ctx, KeyAlg::Rsa, 2048, templateOf({{CKA_PRIVATE, 0}}), handle); },
                      CKR_ATTRIBUTE_VALUE_INVALID);
        expectRefused([&] { return generate(ctx, KeyAlg::Rsa, 2048, templateOf({{VXCKA_DESTROYABLE, 0}}), handle); },
                      CKR_ATTRIBUTE_READ_ONLY);
        expectRefused(
            [&] { return generate(ctx, KeyAlg::Rsa, 2048, templateOf({{VXCKA_PIN_ROLE_ID, CKU_SO}}), handle); },
            CKR_TEMPLATE_INCONSISTENT);
        expectRefused([&] { return generate(ctx, KeyAlg::Rsa, 2048, templateOf({}), handle, 3); }, CKR_ARGUMENTS_BAD);
        expectRefused([&] { return generate(ctx, KeyAlg::Ec, 224, templateOf({}), handle); }, CKR_KEY_SIZE_RANGE);
        expectRefused(
            [&] {
                return generate(
                    ctx, KeyAlg::Rsa, 2048,
                    templateOf({{VXCKA_CONTAINER_INDEX, 0}, {VXCKA_CAPI_KEY_CONTAINER, std::string_view(name)}}),
                    handle);
            },
            VXR_EXISTS);

        // The container's key stays when the new one cannot be loaded.
        const TestKey key = makeRsaKey(2048);
        PkcsTemplate wrongExponent = rsaImportTemplate(key, {{VXCKA_CONTAINER_INDEX, 0}, {CKA_DECRYPT, 1}});
        const Bytes three = {0x03};
        ASSERT_EQ(attrSetValue(*tmplFind(wrongExponent, CKA_PUBLIC_EXPONENT), three), VXR_OK);
        expectRefused([&] { return nrv_importRsaPrvKey(ctx, wrongExponent, handle); }, CKR_ATTRIBUTE_VALUE_INVALID);
        PkcsTemplate shortPrime = rsaImportTemplate(key, {{VXCKA_CONTAINER_INDEX, 0}, {CKA_DECRYPT, 1}});
        const Bytes tooLong(129, 0x7F);
        ASSERT_EQ(attrSetValue(*tmplFind(shortPrime, CKA_PRIME_1), tooLong), VXR_OK);
        expectRefused([&] { return nrv_importRsaPrvKey(ctx, shortPrime, handle); }, CKR_ATTRIBUTE_VALUE_INVALID);
    });
}

// Cards without a static profile, which make a key object for each key.
using KeyObjectCreation = KeyCreation;

// The new key object goes again, and the container stays empty.
TEST_P(KeyObjectCreation, AGenerationThatTheCardRefusesLeavesNoKeyBehind) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        reader->inject({.kind = sim::Fault::Kind::Refusal, .ins = 0x46, .status = 0x6A80});
        NrvObjectHandle handle{};
        expectRefused([&] { return generate(ctx, KeyAlg::Rsa, 2048, templateOf({}), handle); }, VXR_BAD_ARGUMENT);
    });
}

// The key is bound to the role's PIN on the card: the user's login no longer lets it sign.
TEST_P(KeyObjectCreation, AKeyOfAnotherRoleSignsUnderThatRolesPin) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        NrvObjectHandle handle{};
        ASSERT_EQ(generate(ctx, KeyAlg::Rsa, 2048, templateOf({{VXCKA_PIN_ROLE_ID, VXCKU_ROLE_3}}), handle), VXR_OK);
        const ContainerIndex index = indexOf(handle);
        EXPECT_EQ(reader->card().files.at(sim::ef::kContainersInfo).content.at(index * 11 + 1), 0x04);

        const Bytes hash(32, 0x77);
        reader->clearHistory();
        Bytes signature(256);
        size_t written = 0;
        CardKey key;
        ASSERT_EQ(nrvKeyOfHandle(ctx, handle, key), VXR_OK);
        const SignRequest request = {.key = key, .mechanism = CKM_SHA256_RSA_PKCS_PSS, .input = hash};
        ctx.login.of(NrvRole::Role3).loggedIn = true;  // so that the engine does not ask for the PIN
        EXPECT_NE(nrv_Sign(ctx, request, signature, written), VXR_OK);

        const Bytes pin = sim::initialPin(sim::kSignatureRole);
        ASSERT_EQ(nrv_LoginRole(ctx, NrvRole::Role3, ByteView(pin)), VXR_OK);
        ASSERT_EQ(nrv_Sign(ctx, request, signature, written), VXR_OK);
        signature.resize(written);
        EXPECT_TRUE(verifiesPss(publicKey(index, sim::KeySpec::RsaExchange), hash, signature));
    });
}

INSTANTIATE_TEST_SUITE_P(, KeyObjectCreation, testing::Values("plus", "plus-sm"), cardTestName);

TEST_P(KeyCreation, TheModelImportsAPrivateKeyObject) {
    const TestKey key = makeRsaKey(2048);
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        PkcsTemplate tmpl = rsaImportTemplate(key, {{CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_KEY_TYPE, CKK_RSA}});
        NrvObjectHandle handle{};
        ASSERT_EQ(kFileSystemModel.createObject(ctx, tmpl, handle), VXR_OK);
        EXPECT_EQ(handle, privateKeyHandle(KeySpec::RsaSignature, kFirstFree));
        const Bytes hash(32, 0x66);
        EXPECT_TRUE(verifiesPss(key, hash, sign(ctx, handle, CKM_SHA256_RSA_PKCS_PSS, hash)));

        const PkcsTemplate secret = templateOf({{CKA_CLASS, CKO_SECRET_KEY}, {CKA_KEY_TYPE, CKK_AES}});
        expectRefused([&] { return kFileSystemModel.createObject(ctx, secret, handle); }, CKR_TEMPLATE_INCONSISTENT);
    });
}

INSTANTIATE_TEST_SUITE_P(, KeyCreation, testing::Values("plus", "plus-sm", "cc"), cardTestName);
INSTANTIATE_TEST_SUITE_P(, StaticProfileCreation, testing::Values("cc"), cardTestName);

class ReadOnlyContainers : public KeyCreation {
protected:
    void SetUp() override {
        sim::Variant variant = withKeys(this->variant());
        variant.containers.push_back({.index = 4, .spec = sim::KeySpec::RsaExchange, .readOnly = true});
        bind(variant);
    }
};

TEST_P(ReadOnlyContainers, TakeNoNewKey) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        NrvObjectHandle handle{};
        expectRefused(
            [&] { return generate(ctx, KeyAlg::Rsa, 2048, templateOf({{VXCKA_CONTAINER_INDEX, 4}}), handle); },
            VXR_CONTAINER_READ_ONLY);
    });
}

INSTANTIATE_TEST_SUITE_P(, ReadOnlyContainers, testing::Values("plus", "cc"), cardTestName);

TEST(CcKeys, LargerThan2048BitsAreNotMadeOnACcCard) {
    // A CC card that is not CC+ makes keys of at most 2048 bits, and is told so before any command.
    NrvContext ctx;
    ctx.facts.isCC = true;
    KeyId keyId = 0;
    EXPECT_EQ(nrv_CreateContainer(ctx, {.keySize = 3072, .keySpec = KeySpec::RsaExchange}, keyId), CKR_KEY_SIZE_RANGE);
}

}  // namespace
