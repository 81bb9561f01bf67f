/*
 * Runs the key-object calls against a simulated card: creating, generating, importing, reading,
 * deleting and clearing keys, and building their access conditions. Each test works inside onCard
 * and logs in first when it is going to touch keys. The results are held against the key in the
 * simulator's own image, or OpenSSL verifies what the card has signed. A key pair object is
 * created before a key is generated in it or imported into it, and the tests keep that order.
 */
#include "Norvane/keys/key_object.h"
#include "CRYPTO/curves.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/containers/public_keys.h"
#include "Norvane/containers/static_keys.h"
#include "Norvane/keys/key_generation.h"
#include "Norvane/keys/security_operations.h"
#include "PROPERTY/settings.h"
#include "key_use_fixture.h"

namespace {

// These work beneath the containers, whose records they leave behind.
class KeyObjects : public KeysOnCard {
protected:
    // Set in the constructor, so that it already holds when SetUp binds the card. Deleting the
    // exchange key of container 0, for example, leaves a container without its key.
    KeyObjects() { cardMayBeDamaged = true; }
};
using StaticKeys = KeyObjects;

constexpr uint8_t kPutData = 0xDB;

// What the card signs with a key that has no container yet.
Bytes signWith(NrvContext& ctx, KeyId keyId, KeyAlg alg, uint16_t bits, const Bytes& hash) {
    // The key is described by hand, since no container record leads to it. Its role is User, which
    // logIn has logged in on every profile.
    const ContainerKey key = {.keyId = keyId, .keySize = bits, .keyAlg = alg, .role = NrvRole::User};
    Buffer signature;
    // EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
    // value. After a failure the function goes on, and the caller's verification judges whatever
    // the buffer holds.
    EXPECT_EQ(
        nrvSignOnCard(ctx, {.key = key, .hash = hash, .algorithm = alg == KeyAlg::Rsa ? 0x42U : 0x44U}, signature),
        VXR_OK);
    return toBytes(signature.view());
}

TEST_P(KeyObjects, AGeneratedKeySignsWhatItsPublicKeyVerifies) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        const Bytes hash(32, 0x5A);
        // Container 5 is one that withKeys leaves empty, so the key made here does not belong to a
        // ready-made container.
        const KeyId rsaId = *nrvNumberedKeyId(ctx, KeySpec::RsaSignature, 1024, 5);
        ASSERT_EQ(nrv_createKeyPairObject(ctx, rsaId, 1024, KeySpec::RsaSignature), VXR_OK);
        ASSERT_EQ(nrv_generateRSAKeyPair(ctx, rsaId, 1024, kRsaPublicExponent), VXR_OK);
        Buffer modulus;
        ASSERT_EQ(nrv_getRsaModulus(ctx, rsaId, modulus), VXR_OK);
        EXPECT_EQ(toBytes(modulus.view()), reader->card().keys.at(rsaId).publicValue());
        // The public key is built from the modulus just read, so this ties the reading to the
        // signing. OpenSSL checks RSA with PKCS#1 v1.5 padding unless told otherwise; naming
        // SHA-256 makes it expect the DigestInfo of that hash around the 32 bytes.
        EXPECT_TRUE(verifies(rsaPublicKey(toBytes(modulus.view())), hash, signWith(ctx, rsaId, KeyAlg::Rsa, 1024, hash),
                             [](EVP_PKEY_CTX* c) { return EVP_PKEY_CTX_set_signature_md(c, EVP_sha256()) == 1; }));

        const KeyId ecId = *nrvNumberedKeyId(ctx, KeySpec::EcdsaP384, 384, 5);
        ASSERT_EQ(nrv_createKeyPairObject(ctx, ecId, 384, KeySpec::EcdsaP384), VXR_OK);
        ASSERT_EQ(nrv_generateECCKeyPair(ctx, ecId, 384), VXR_OK);
        Buffer point;
        ASSERT_EQ(nrv_getEccPubKey(ctx, ecId, point), VXR_OK);
        // For P-384 the card's signature is two numbers of 48 bytes each, which derOfEcdsa splits
        // in the middle. The 32-byte hash is shorter than the curve's order and is used whole.
        EXPECT_TRUE(verifies(ecPublicKey(384, toBytes(point.view())), hash,
                             derOfEcdsa(signWith(ctx, ecId, KeyAlg::Ec, 384, hash))));
        EXPECT_TRUE(reader->card().keys.at(ecId).generatedOnCard);
    });
}

TEST_P(KeyObjects, AnImportedKeyIsTheOneThatWasSent) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        const TestKey ec = makeEcKey(256);
        const KeyId ecId = *nrvNumberedKeyId(ctx, KeySpec::EcdhP256, 256, 6);
        ASSERT_EQ(nrv_createKeyPairObject(ctx, ecId, 256, KeySpec::EcdhP256), VXR_OK);
        // OpenSSL allocates the number because the pointer is null, and the test has to free it.
        BIGNUM* scalar = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(ec.get(), "priv", &scalar), 1);
        Bytes d(32);
        // Padding on the left keeps the scalar at 32 bytes even when its top byte is zero; without
        // it the blob would come out short for some random keys.
        BN_bn2binpad(scalar, d.data(), 32);
        BN_free(scalar);
        // The import takes the public point with the private scalar directly behind it.
        const Bytes blob = pointOf(ec) + d;
        ASSERT_EQ(nrv_importECCKeyPair(ctx, ecId, 256, blob), VXR_OK);
        const sim::Key stored = reader->card().keys.at(ecId);
        EXPECT_EQ(stored.publicValue(), pointOf(ec));
        EXPECT_FALSE(stored.generatedOnCard);
        // One byte less no longer fits a 256-bit key, and the call refuses the blob as a bad
        // argument.
        EXPECT_EQ(nrv_importECCKeyPair(ctx, ecId, 256, Bytes(blob.begin(), blob.end() - 1)), CKR_ARGUMENTS_BAD);
    });
}

TEST_P(KeyObjects, DeletingTakesTheKeyAndItsCachedValueAway) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        const KeyId keyId = reader->card().keyId(0, sim::KeySpec::RsaExchange, 2048);
        Buffer modulus;
        // This first read succeeds and gives the cache a value to lose. Without it, the failing
        // read after the deletion would show only that the card's key is gone.
        ASSERT_EQ(nrv_getRsaModulus(ctx, keyId, modulus), VXR_OK);
        ASSERT_EQ(nrv_deleteKeyPairObject(ctx, keyId), VXR_OK);
        EXPECT_FALSE(reader->card().keys.contains(keyId));
        EXPECT_NE(nrv_getRsaModulus(ctx, keyId, modulus), VXR_OK);
        // The card does not know it any more.
        EXPECT_EQ(nrv_deleteKeyPairObject(ctx, keyId), VXR_OK);
    });
}

TEST_P(KeyObjects, AKeyOfAnotherRoleIsManagedAsTheSettingsSay) {
    onCard([&](NrvContext& ctx) {
        const uint8_t base = std::string_view(GetParam()) == "plus-sm" ? 0x40 : 0x00;
        const auto conditions = [&](uint8_t manager, uint8_t role) {
            // The first byte is fixed, and the others carry the base bits. With plus-sm, manager
            // 0x18 and role 0x13 the eight bytes are FF 58 58 40 53 58 53 40.
            return KeyAccessConditions{0xFF,
                                       uint8_t(base | manager),
                                       uint8_t(base | manager),
                                       base,
                                       uint8_t(base | role),
                                       uint8_t(base | manager),
                                       uint8_t(base | role),
                                       base};
        };
        KeyAccessConditions built{};
        ASSERT_EQ(nrv_buildKeyAccessConditions(ctx, NrvRole::Role3, KeyAcSet::Access, built), VXR_OK);
        EXPECT_EQ(built, conditions(0x18, 0x13));
        {
            // The setting matters for the Control set: the key of Role3 now gets 0x12 as its
            // manager, where the Access set above gave 0x18.
            const ScopedSetting force("ForceNewKeyAC", 1);
            ASSERT_EQ(nrv_buildKeyAccessConditions(ctx, NrvRole::Role3, KeyAcSet::Control, built), VXR_OK);
            EXPECT_EQ(built, conditions(0x12, 0x13));
            // A key of the User role keeps manager 0x18 under the same setting, so the change
            // depends on the role.
            ASSERT_EQ(nrv_buildKeyAccessConditions(ctx, NrvRole::User, KeyAcSet::Control, built), VXR_OK);
            EXPECT_EQ(built, conditions(0x18, 0x11));
        }
    });
}

TEST_P(StaticKeys, ClearingOverwritesABoundKeyWithZeros) {
    onCard([&](NrvContext& ctx) {
        ASSERT_EQ(logIn(ctx), VXR_OK);
        StaticKeyRecord record;
        ASSERT_EQ(nrv_getStaticKeyBy(ctx, {.keySpec = KeySpec::EcdhP384, .container = 1}, record), VXR_OK);
        // With false as the last argument the key on the card itself is overwritten; the key
        // object stays and can still be looked up by its id.
        ASSERT_EQ(nrv_clearKeyPairObject(ctx, record.keyId, false), VXR_OK);
        const sim::Key cleared = reader->card().keys.at(record.keyId);
        EXPECT_EQ(cleared.privateParts.at(0x90), Bytes(48, 0));
        // The point keeps its leading 0x04, and both 48-byte coordinates become zero, which makes
        // 96 zero bytes.
        EXPECT_EQ(cleared.publicParts.at(0x86), Bytes{0x04} + Bytes(96, 0));
        EXPECT_TRUE(cleared.publicValue().empty());

        ASSERT_EQ(nrv_getStaticKeyBy(ctx, {.keySpec = KeySpec::RsaExchange, .container = 0}, record), VXR_OK);
        ASSERT_EQ(nrv_clearKeyPairObject(ctx, record.keyId, false), VXR_OK);
        const sim::Key rsa = reader->card().keys.at(record.keyId);
        // Each such part of a 2048-bit key is half as long as the modulus: 1024 bits, or 128
        // bytes.
        EXPECT_EQ(rsa.privateParts.at(0x92), Bytes(128, 0));
        EXPECT_TRUE(rsa.publicValue().empty());

        // Only the cache forgets.
        reader->clearHistory();
        ASSERT_EQ(nrv_getStaticKeyBy(ctx, {.keySpec = KeySpec::RsaSignature, .container = 2}, record), VXR_OK);
        // The image is taken after the lookup and right before the call, so that a difference can
        // come from the clearing alone.
        const sim::CardImage before = reader->card();
        ASSERT_EQ(nrv_clearKeyPairObject(ctx, record.keyId, true), VXR_OK);
        EXPECT_EQ(sim::differences(before, reader->card()), "");
        EXPECT_TRUE(commandsOf(*reader, kPutData).empty());
    });
}

// GoogleTest groups tests by the name written in TEST_P, not by the class behind it. The alias
// therefore makes a second suite with its own list of cards, and the clearing test runs on the
// static profile alone.
INSTANTIATE_TEST_SUITE_P(, KeyObjects, testing::Values("plus", "plus-sm"), cardTestName);
INSTANTIATE_TEST_SUITE_P(, StaticKeys, testing::Values("cc"), cardTestName);

}  // namespace
