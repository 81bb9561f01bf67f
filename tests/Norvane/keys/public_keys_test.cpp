/*
 * Reads key ids, public values, sizes and limits through an engine context bound by hand, on four
 * card profiles. What is expected comes from the simulator's own image or from files decoded out
 * of it, so each answer is checked against the card's state. Where caching matters, a test clears
 * the command history and then counts the commands a call sends.
 */
#include "Norvane/containers/public_keys.h"

#include "CRYPTO/curves.h"
#include "Norvane/card/card_props_record.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/containers/static_keys.h"
#include "Norvane/keys/key_info.h"
#include "Norvane/link/card_files.h"
#include "Norvane/link/public_components.h"
#include "data/constants.h"
#include "key_use_fixture.h"

namespace {

constexpr uint8_t kGetDataOdd = 0xCB;

class PublicKeys : public KeyUseTest {
protected:
    // The card's own id of a container's key, whichever way the card numbers them.
    KeyId idOf(uint8_t container, sim::KeySpec spec) const {
        // Held in a local, because the key pointer and the loop below both refer to this image.
        const sim::CardImage card = reader->card();
        const sim::Key* wanted = card.containerKey(container, spec);
        for (const auto& [id, key] : card.keys) {
            // Keys are matched by content and not by a computed id, which keeps the expected value
            // independent of the numbering under test.
            if (wanted && key == *wanted) return id;
        }
        // A fatal assertion cannot stand in a function with a return value, so the failure is
        // recorded and the test runs on with id 0.
        ADD_FAILURE() << "no such key";
        return 0;
    }
};

INSTANTIATE_TEST_SUITE_P(, PublicKeys, testing::Values("plus", "plus-sm", "cc", "virtual"), pinCardName);

TEST_P(PublicKeys, ContainerKeysHaveTheCardsIds) {
    ContainerKey key;
    ASSERT_EQ(nrv_getKeyId(*ctx, {.container = 0, .keySpec = KeySpec::RsaExchange}, key), VXR_OK);
    EXPECT_EQ(key.keySize, 2048);
    EXPECT_EQ(key.keyAlg, KeyAlg::Rsa);
    EXPECT_EQ(key.keyId, idOf(0, sim::KeySpec::RsaExchange));
    ASSERT_EQ(nrv_getKeyId(*ctx, {.container = 0, .keySpec = KeySpec::EcdsaP256}, key), VXR_OK);
    EXPECT_EQ(key.keyAlg, KeyAlg::Ec);
    EXPECT_EQ(key.keyId, idOf(0, sim::KeySpec::EcdsaP256));
    // Without a key spec, whatever key the container holds will do. Container 1 holds just the
    // P-384 key, so the answer is still definite.
    ASSERT_EQ(nrv_getKeyId(*ctx, {.container = 1}, key), VXR_OK) << "any key";
    EXPECT_EQ(key.keySpec, KeySpec::EcdhP384);

    // Container 0 does hold an RSA key, but for exchange; the spec has to match, not merely the
    // algorithm.
    EXPECT_EQ(nrv_getKeyId(*ctx, {.container = 0, .keySpec = KeySpec::RsaSignature}, key), VXR_NOT_FOUND);
    // Container 3 is empty, and a caller that insists on a used container gets an argument error
    // instead of "not found".
    EXPECT_EQ(nrv_getKeyId(*ctx, {.container = 3, .checkUsed = true, .isUsed = true}, key), CKR_ARGUMENTS_BAD);
}

TEST_P(PublicKeys, AreReadOnceAndThenComeFromTheCache) {
    const KeyId rsa = idOf(0, sim::KeySpec::RsaExchange);
    const KeyId ec = idOf(0, sim::KeySpec::EcdsaP256);
    Buffer modulus;
    Buffer point;
    // These reads fill the cache and are compared with the card, so that the second round starts
    // from values known to be right.
    ASSERT_EQ(nrv_getRsaModulus(*ctx, rsa, modulus), VXR_OK);
    ASSERT_EQ(nrv_getEccPubKey(*ctx, ec, point), VXR_OK);
    EXPECT_EQ(toBytes(modulus.view()), cardKey(0, sim::KeySpec::RsaExchange).publicValue());
    EXPECT_EQ(toBytes(point.view()), cardKey(0, sim::KeySpec::EcdsaP256).publicValue());

    reader->clearHistory();
    newCall();
    // The modulus must come out the same once more, now without a single read command.
    ASSERT_EQ(nrv_getRsaModulus(*ctx, rsa, modulus), VXR_OK);
    EXPECT_EQ(toBytes(modulus.view()), cardKey(0, sim::KeySpec::RsaExchange).publicValue());
    EXPECT_EQ(commandCount(kGetDataOdd), 0U);
}

TEST_P(PublicKeys, ACardWithoutATouchSensorIsAskedOnce) {
    const KeyId id = idOf(0, sim::KeySpec::EcdsaP256);
    reader->clearHistory();
    EXPECT_FALSE(nrv_isKeyProtectedTS(*ctx, id));
    EXPECT_FALSE(nrv_isKeyProtectedTS(*ctx, id));
    // At most one and not exactly one: a profile may know the answer without asking, but two
    // questions must never cost two commands.
    EXPECT_LE(commandCount(kGetDataOdd), 1U);
}

TEST_P(PublicKeys, TheDomainOfTheCardsOwnKeyIsKnown) {
    reader->clearHistory();
    Buffer prime;
    // The prime belongs to the curve and not to the key, so it is answered from the host's tables
    // and no command at all goes out.
    ASSERT_EQ(nrv_getEccExponent(*ctx, 2, EcComponent::Prime, KeyTemplate::Authentication, false, prime), VXR_OK);
    EXPECT_EQ(toBytes(prime.view()), toBytes(nrv_eccCurve_byBits(256)->p));
    EXPECT_EQ(reader->commands().size(), 0U);

    if (!reader->card().keys.contains(2)) return;  // the thin-client card has no secure messaging
    Buffer point;
    // The point is the key's own value, so here the answer has to agree with the card.
    ASSERT_EQ(nrv_getEccExponent(*ctx, 2, EcComponent::Point, KeyTemplate::Authentication, false, point), VXR_OK);
    EXPECT_EQ(toBytes(point.view()), reader->card().keys.at(2).publicValue());
}

TEST_P(PublicKeys, KeyInformationNamesTheSizesTheCardMakes) {
    KeySizeInfo rsa{.keyType = CKK_RSA};
    ASSERT_EQ(nrv_getKeyInfo(*ctx, rsa), VXR_OK);
    EXPECT_EQ(rsa.step, 1024U);
    EXPECT_GT(rsa.minSize, 0U);
    EXPECT_LE(rsa.maxSize, 4096U);
    EXPECT_TRUE(rsa.generatesOnCard);
    // Other schemes may be offered beside this one, hence the test for a member; for EC below the
    // set must match exactly.
    EXPECT_TRUE(has(rsa.hwSign, HwScheme::Pkcs1));

    KeySizeInfo ec{.keyType = CKK_EC};
    // A profile may lack elliptic curves. It then has to say so with this one error, and any other
    // result fails the test.
    const VxResult result = nrv_getKeyInfo(*ctx, ec);
    if (result == VXR_OK) {
        EXPECT_EQ(ec.hwSign, HwScheme::Ecdsa);
        EXPECT_EQ(ec.hwDerive, HwScheme::Ecdh);
        EXPECT_LE(ec.maxSize, 521U);
    } else {
        EXPECT_EQ(result, CKR_MECHANISM_INVALID);
    }
    KeySizeInfo hotp{.keyType = 0x23};
    EXPECT_EQ(nrv_getKeyInfo(*ctx, hotp), CKR_MECHANISM_INVALID);
}

TEST_P(PublicKeys, RsaKeysAreMadeOnTheCardUpTo4096Bits) {
    // A static profile takes its limits from its key table, which the next test covers.
    if (staticProfile()) return;
    reader->edit([](sim::CardImage& card) {
        Bytes& stored = card.files.at(kFileCardProps).content;
        CardPropertiesRecord props;
        ASSERT_TRUE(decodeCardProps(stored, props));
        props.rsa.minimum = 1024;
        props.rsa.maximum = 8192;
        const auto encoded = encodeCardProps(props);
        // The record is written over the start of the file, and bytes behind it stay as they were.
        std::copy(encoded.begin(), encoded.end(), stored.begin());
    });
    // The record may have been cached when the card was bound; without this the old limits could
    // be returned.
    vxCacheFree(ctx->publicCache);
    KeySizeLimits limits;
    ASSERT_EQ(nrv_getKeyMinMax(*ctx, NrvRole::User, KeyAlg::Rsa, limits), VXR_OK);
    EXPECT_EQ(limits.max, 8192U);
    // The card's 8192 is reported as the maximum, but generation is capped at 4096, and the key
    // information below gives the capped figure.
    EXPECT_EQ(limits.maxGen, 4096U);
    EXPECT_EQ(limits.increment, 1024U);
    KeySizeInfo info{.keyType = CKK_RSA};
    ASSERT_EQ(nrv_getKeyInfo(*ctx, info), VXR_OK);
    EXPECT_EQ(info.minSize, 1024U);
    EXPECT_EQ(info.maxSize, 4096U);
}

TEST_P(PublicKeys, KeyLimitsOfAStaticProfileComeFromItsTable) {
    KeySizeLimits limits;
    // Both roles are asked for, because the loop below goes through the RSA records without
    // looking at their role, and the signature keys belong to Role3.
    ASSERT_EQ(nrv_getKeyMinMax(*ctx, NrvRole::User | NrvRole::Role3, KeyAlg::Rsa, limits), VXR_OK);
    EXPECT_EQ(limits.increment, 1024U);
    if (staticProfile()) {
        StaticKeyTable table;
        ASSERT_EQ(decodeStaticKeys(reader->card().files.at(kFileStaticKeys).content, table), VXR_OK);
        // Starting from the opposite extremes lets the first RSA record set both bounds.
        uint32_t smallest = UINT32_MAX;
        uint32_t largest = 0;
        for (const StaticKeyRecord& record : table) {
            // Algorithm 0 is RSA, as in keySpecFromAlg.
            if (record.alg != 0) continue;
            smallest = std::min<uint32_t>(smallest, record.keySize);
            largest = std::max<uint32_t>(largest, record.keySize);
        }
        EXPECT_EQ(limits.min, smallest);
        EXPECT_EQ(limits.max, largest);
    }
    EXPECT_LE(limits.maxGen, 4096U);
}

}  // namespace
