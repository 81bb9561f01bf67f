/*
 * Tests elliptic-curve keys in the card's containers: generating, importing, signing, deleting and
 * asking for sizes. Calls go through the provider to the driver, and the results are checked from
 * two sides, with OpenSSL for public keys and signatures and with the simulated card's own image
 * for what is really stored. Each test starts logged in, and tests of refusals compare the card's
 * image before and after. The helpers turn the driver's structures into plain byte strings, where
 * an empty blob means that the container has no key of that kind.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "card/ecc_keys.h"
#include "support/card_test.h"

namespace {

const Curve* const kCurves[] = {&kP256, &kP384, &kP521};

class EccKeys : public EachCard<> {
protected:
    // The card with a static profile keeps its signature keys under a PIN of their own.
    void SetUp() override {
        bind(variant());
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        if (reader->card().chip.hasStaticProfile()) ASSERT_EQ(provider->login(sim::kSignatureRole), kOk);
    }

    struct Blobs {
        Bytes exchange;
        Bytes signature;
    };

    // The exchange key comes first, in the order of the fields of Blobs; swapping the two would
    // exchange the meaning of every check that uses them.
    Blobs publicBlobs(BYTE index) {
        CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
        EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetContainerInfo, index, 0, &info), kOk);
        return {provider->take(info.pbKeyExPublicKey, info.cbKeyExPublicKey),
                provider->take(info.pbSigPublicKey, info.cbSigPublicKey)};
    }

    // The key that the driver reports for a container of one key, which must be the one on the card.
    PublicKey publicKey(BYTE index, const Curve& curve, bool signs) {
        const Blobs blobs = publicBlobs(index);
        // The slot of the other kind must be empty, so this helper suits only a container with one
        // key.
        EXPECT_TRUE((signs ? blobs.exchange : blobs.signature).empty());
        const Bytes& blob = signs ? blobs.signature : blobs.exchange;
        // Eight bytes of header and two coordinates: 72 bytes for P-256 and 140 for P-521.
        EXPECT_EQ(blob.size(), 8 + 2 * curve.size);
        PublicKey key = keyOfEccBlob(blob);
        const sim::CardImage card = reader->card();
        const sim::Key* onCard = card.containerKey(index, static_cast<sim::KeySpec>(curve.keySpec(signs)));
        EXPECT_NE(onCard, nullptr);
        // Both sides are whole encoded points, so a driver that reported a stale or different key
        // would be found out here.
        if (key != nullptr && onCard != nullptr) EXPECT_EQ(onCard->publicValue(), pointOf(key.get()));
        return key;
    }

    // Takes the hash by value because the structure wants a pointer to writable bytes. With
    // CARD_BUFFER_SIZE_ONLY the outcome is a run of zeros as long as the reported size, not a
    // signature.
    Outcome<Bytes> sign(BYTE index, DWORD keySpec, Bytes hash, DWORD flags = 0) {
        CARD_SIGNING_INFO info = {.dwVersion = CARD_SIGNING_INFO_CURRENT_VERSION,
                                  .bContainerIndex = index,
                                  .dwKeySpec = keySpec,
                                  .dwSigningFlags = flags,
                                  .pbData = hash.data(),
                                  .cbData = static_cast<DWORD>(hash.size())};
        const Code code = provider->call(&CARD_DATA::pfnCardSignData, &info);
        if ((flags & CARD_BUFFER_SIZE_ONLY) != 0) return {code, Bytes(info.cbSignedData)};
        return {code, provider->take(info.pbSignedData, info.cbSignedData)};
    }

    // Windows names the key spec of the key that it imports; the blob says which it is.
    Code import(BYTE index, Bytes& blob, PIN_ID pinId = ROLE_USER) {
        // Passes the caller's own blob and no copy, so that a test can see whether the driver
        // changed it. The key spec stays the same for every curve and kind.
        return provider->call(&CARD_DATA::pfnCardCreateContainerEx, index, CARD_CREATE_CONTAINER_KEY_IMPORT,
                              AT_ECDSA_P256, 0, blob.data(), pinId);
    }
};

TEST_P(EccKeys, AGeneratedKeySignsOnEveryCurveAsItsPublicKeySays) {
    BYTE index = 0;
    for (const Curve* curve : kCurves) {
        SCOPED_TRACE(curve->name);
        ASSERT_EQ(provider->generateKey(index, curve->ecdsa, static_cast<DWORD>(curve->bits)), kOk);
        const PublicKey key = publicKey(index, *curve, true);
        ASSERT_NE(key, nullptr);
        // Each hash as long as the curve is wide, and a hash longer than a P-256 key, which counts by its first bytes.
        for (const char* hash : {"SHA256", "SHA384", "SHA512"}) {
            // The global function needs its qualifier, since the variable of the same name already
            // hides it in its own initializer.
            const Bytes digest = ::digest(hash, ascii("signed on the card"));
            const Bytes signature = sign(index, curve->ecdsa, digest).value();
            // A signature is two numbers of the curve's size: 64, 96 or 132 bytes. The hash has no
            // influence on that.
            EXPECT_EQ(signature.size(), 2 * curve->size);
            EXPECT_TRUE(verifiesEcdsa(key.get(), digest, signature)) << hash;
        }
        ++index;
    }
}

TEST_P(EccKeys, TheSizeOfASignatureCostsTheCardNoSignature) {
    ASSERT_EQ(provider->generateKey(3, AT_ECDSA_P521), kOk);
    reader->clearHistory();
    EXPECT_EQ(sign(3, AT_ECDSA_P521, digest("SHA512", ascii("x")), CARD_BUFFER_SIZE_ONLY).value().size(), 132U);
    EXPECT_EQ(commandCount(0x2A), 0U);  // PERFORM SECURITY OPERATION
}

TEST_P(EccKeys, AnImportedKeyIsTheCallersAndTheirBlobStaysAsItWas) {
    // Both rounds use container 4. The deletion at the end empties it, or publicKey would find the
    // first round's key in the other slot.
    for (const bool signs : {true, false}) {
        HostEccKey host = makeEccKey(kP384, signs);
        const Bytes given = host.privateBlob;
        ASSERT_EQ(import(4, host.privateBlob), kOk);
        EXPECT_EQ(host.privateBlob, given);
        const PublicKey key = publicKey(4, kP384, signs);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(pointOf(key.get()), pointOf(host.key.get()));
        ASSERT_EQ(provider->call(&CARD_DATA::pfnCardDeleteContainer, 4, 0), kOk);
    }
    HostEccKey host = makeEccKey(kP256, true);
    ASSERT_EQ(import(4, host.privateBlob), kOk);
    const Bytes hash = digest("SHA256", ascii("for the imported key"));
    // The rounds above compare public points. A signature that verifies under the host's key shows
    // that the private value arrived intact as well.
    EXPECT_TRUE(verifiesEcdsa(host.key.get(), hash, sign(4, AT_ECDSA_P256, hash).value()));
}

TEST_P(EccKeys, ARefusedCreationLeavesTheOldKeyInPlace) {
    // Gives the container a key to lose, so that a refusal which first cleared the slot would show
    // up in the comparison.
    ASSERT_EQ(provider->generateKey(5, AT_ECDSA_P256), kOk);
    const sim::CardImage before = reader->card();

    HostEccKey host = makeEccKey(kP256, true);
    Bytes publicOnly = host.publicBlob;
    Bytes wrongSize = host.privateBlob;
    // Changes the lowest byte of the size field from 32 to 48, the size of P-384, while the blob
    // still names P-256.
    wrongSize[4] = 48;
    // The last byte of the private value is cut off and the page behind it cannot be read. A
    // driver that reads the full length faults here instead of passing by luck.
    const BytesAtPageEnd truncated(Bytes(host.privateBlob.begin(), host.privateBlob.end() - 1));
    Bytes mismatched = host.privateBlob;
    const Bytes otherKey = makeEccKey(kP256, true).privateBlob;
    // The last 32 bytes are the private value. With another key's value there, every length and
    // header still fits and only the point gives it away.
    std::copy(otherKey.end() - 32, otherKey.end(), mismatched.end() - 32);
    HostEccKey large = makeEccKey(kP521, true);
    Bytes tooLarge = large.privateBlob;
    // Offset 140 is the first byte of the private value. 521 bits are 65 bytes and one bit, so
    // that byte can be at most 0x01.
    tooLarge[8 + 2 * kP521.size] = 0x02;  // more than the 521 bits of the curve
    struct Case {
        const char* what;
        Code code;
    };
    // All the calls are made while this array is built, one after the other on container 5. The
    // single comparison after the loop therefore answers for the lot.
    const Case cases[] = {
        {"a public blob", import(5, publicOnly)},
        {"a field size of another curve", import(5, wrongSize)},
        {"a blob that ends before its key does",
         provider->call(&CARD_DATA::pfnCardCreateContainerEx, 5, CARD_CREATE_CONTAINER_KEY_IMPORT, AT_ECDSA_P256, 0,
                        truncated.data(), ROLE_USER)},
        {"a P-521 value of more than 521 bits", import(5, tooLarge)},
        {"a value that belongs to another point", import(5, mismatched)},
        {"a PIN identifier of 0", import(5, host.privateBlob, 0)},
        {"a PIN identifier of 8", import(5, host.privateBlob, 8)},
        {"a size of another curve", provider->generateKey(5, AT_ECDSA_P256, 384)},
        {"a PIN identifier of 8 for a new key", provider->generateKey(5, AT_ECDSA_P256, 256, 8)},
        {"flags that ask for neither",
         provider->call(&CARD_DATA::pfnCardCreateContainerEx, 5, 3, AT_ECDSA_P256, 256, nullptr, ROLE_USER)},
    };
    for (const Case& refused : cases) EXPECT_EQ(refused.code, SCARD_E_INVALID_PARAMETER) << refused.what;
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

// The user's ECDH key signs too; a key of another role would have its PIN asked for.
TEST_P(EccKeys, NothingIsMadeOrSignedWithoutALogin) {
    ASSERT_EQ(provider->generateKey(6, AT_ECDHE_P384), kOk);
    ASSERT_EQ(provider->logout(), kOk);
    const sim::CardImage before = reader->card();
    // A key is already in the container, so a creation that slipped through would replace it and
    // be seen in the comparison.
    EXPECT_EQ(provider->generateKey(6, AT_ECDHE_P384), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(sign(6, AT_ECDHE_P384, digest("SHA384", ascii("x"))).code, SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

TEST_P(EccKeys, ASignatureComesOnlyFromTheKeyThatTheCallerNames) {
    ASSERT_EQ(provider->generateKey(7, AT_ECDSA_P256), kOk);
    const Bytes hash = digest("SHA256", ascii("x"));
    // The container is not empty, but it has no key of this curve, and below none for agreement.
    // The driver must say so and not sign with the key it does have.
    EXPECT_EQ(sign(7, AT_ECDSA_P384, hash).code, SCARD_E_NO_KEY_CONTAINER);
    EXPECT_EQ(sign(7, AT_ECDHE_P256, hash).code, SCARD_E_NO_KEY_CONTAINER);
    // PSS is a padding for RSA signatures and has no meaning for an elliptic-curve key.
    EXPECT_EQ(sign(7, AT_ECDSA_P256, hash, CARD_PADDING_PSS).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(sign(7, 9, hash).code, SCARD_E_INVALID_PARAMETER);
}

TEST_P(EccKeys, AContainerHoldsAnEcdsaAndAnEcdhKey) {
    ASSERT_EQ(provider->generateKey(8, AT_ECDSA_P256), kOk);
    // Adds a key to the container of the first; the checks below show that the signing key was not
    // displaced.
    ASSERT_EQ(provider->generateKey(8, AT_ECDHE_P256), kOk);
    const Blobs blobs = publicBlobs(8);
    const PublicKey signing = keyOfEccBlob(blobs.signature);
    const PublicKey agreeing = keyOfEccBlob(blobs.exchange);
    ASSERT_NE(signing, nullptr);
    ASSERT_NE(agreeing, nullptr);
    // Guards against one key being reported in both slots.
    EXPECT_NE(pointOf(signing.get()), pointOf(agreeing.get()));
    // One deletion takes both keys with it, as the two lookups confirm.
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardDeleteContainer, 8, 0), kOk);
    const sim::CardImage card = reader->card();
    EXPECT_EQ(card.containerKey(8, sim::KeySpec::EcdsaP256), nullptr);
    EXPECT_EQ(card.containerKey(8, sim::KeySpec::EcdhP256), nullptr);
}

TEST_P(EccKeys, KeySizesAreTheCurvesThatTheCardTakes) {
    for (const Curve* curve : kCurves) {
        for (const DWORD keySpec : {curve->ecdsa, curve->ecdh}) {
            CARD_KEY_SIZES sizes = {.dwVersion = CARD_KEY_SIZES_CURRENT_VERSION};
            ASSERT_EQ(provider->call(&CARD_DATA::pfnCardQueryKeySizes, keySpec, 0, &sizes), kOk);
            // A curve has just one size, so the smallest and the largest are the same, 521 for
            // P-521 and not a rounded 528.
            EXPECT_EQ(sizes.dwMinimumBitlen, curve->bits);
            EXPECT_EQ(sizes.dwMaximumBitlen, curve->bits);
            EXPECT_EQ(sizes.dwIncrementalBitlen, 1U);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, EccKeys, testing::Values("plus", "plus-sm", "cc"), cardTestName);

}  // namespace
