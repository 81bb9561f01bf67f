/*
 * Checks the card's elliptic-curve key agreement by doing the same agreement on the host with
 * OpenSSL and comparing the derived keys. A test generates a key in a container, passes a host
 * public key to agree(), and uses the index that comes back for derive() and destroy(). The
 * agreements live in the driver between those calls, so indices, refusals and logins are tested as
 * state that one call leaves for the next. The last suite covers cards without curves, where the
 * functions are absent and key generation is refused without changing the card.
 */
#include <gmock/gmock.h>

#include <functional>

#include "card/ecc_keys.h"
#include "support/card_test.h"

namespace {

const Curve* const kCurves[] = {&kP256, &kP384, &kP521};

// CNG's parameters of a derivation, with the values that they point at. A move keeps the pointers right; a copy would
// not.
struct KdfParameters {
    std::vector<std::pair<ULONG, Bytes>> values;
    std::vector<BCryptBuffer> buffers;
    BCryptBufferDesc list{};

    // The buffers point into the member's copy of the values, not into the initializer list, whose
    // contents die with the full expression of the caller. The list is filled in after the loop,
    // because a growing vector moves its elements and would leave an earlier pointer dangling.
    KdfParameters(std::initializer_list<std::pair<ULONG, Bytes>> given = {}) : values(given) {
        for (auto& [type, value] : values) {
            buffers.push_back({static_cast<ULONG>(value.size()), type, value.data()});
        }
        list = {BCRYPTBUFFER_VERSION, static_cast<ULONG>(buffers.size()), buffers.data()};
    }
    KdfParameters(KdfParameters&&) = default;
    KdfParameters(const KdfParameters&) = delete;
};

// Gives the text as Windows stores it, low byte first and with a terminating zero character: L"AB"
// becomes 41 00 42 00 00 00.
Bytes wide(std::wstring_view text) {
    Bytes bytes;
    for (const wchar_t c : text) bytes = bytes + Bytes{static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8)};
    return bytes + Bytes{0, 0};
}

class Agreements : public EachCard<> {
protected:
    // The card with a static profile keeps its ECDSA keys under the signature PIN.
    void SetUp() override {
        bind(variant());
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        if (reader->card().chip.hasStaticProfile()) ASSERT_EQ(provider->login(sim::kSignatureRole), kOk);
    }

    // Returns null if the container's exchange slot does not hold a well-formed public
    // elliptic-curve key, so callers that go on to use the key should check it.
    PublicKey exchangeKey(BYTE index) {
        CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
        EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetContainerInfo, index, 0, &info), kOk);
        provider->take(info.pbSigPublicKey, info.cbSigPublicKey);
        return keyOfEccBlob(provider->take(info.pbKeyExPublicKey, info.cbKeyExPublicKey));
    }

    // The index in the outcome means something only if the code is kOk; after a refusal it can
    // simply be the 0 that the structure started with. A test passes another version to see it
    // refused.
    Outcome<BYTE> agree(BYTE index, Bytes peerBlob, DWORD version = CARD_DH_AGREEMENT_INFO_VERSION) {
        CARD_DH_AGREEMENT_INFO info = {.dwVersion = version,
                                       .bContainerIndex = index,
                                       .dwPublicKey = static_cast<DWORD>(peerBlob.size()),
                                       .pbPublicKey = peerBlob.data()};
        const Code code = provider->call(&CARD_DATA::pfnCardConstructDHAgreement, &info);
        return {code, info.bSecretAgreementIndex};
    }

    // Takes the parameters by reference, since the list handed to the driver points into them and
    // they must live through the call.
    Outcome<Bytes> derive(BYTE agreement, const wchar_t* kdf, KdfParameters& parameters, DWORD flags = 0) {
        CARD_DERIVE_KEY info = {.dwVersion = CARD_DERIVE_KEY_VERSION,
                                .dwFlags = flags,
                                .pwszKDF = const_cast<wchar_t*>(kdf),
                                .bSecretAgreementIndex = agreement,
                                .pParameterList = &parameters.list};
        const Code code = provider->call(&CARD_DATA::pfnCardDeriveKey, &info);
        // Asked for the size alone, the driver hands over no key. The outcome then has as many
        // zero bytes as the reported size, so a test reads the answer from size().
        if ((flags & CARD_BUFFER_SIZE_ONLY) != 0) return {code, Bytes(info.cbDerivedKey)};
        return {code, provider->take(info.pbDerivedKey, info.cbDerivedKey)};
    }

    Code destroy(BYTE agreement) { return provider->call(&CARD_DATA::pfnCardDestroyDHAgreement, agreement, 0); }
};

// Each derivation as Windows asks for it, and the key that OpenSSL derives from the same secret.
struct Derivation {
    const char* what;
    const wchar_t* kdf;
    DWORD flags;
    // A function and not a value, because KdfParameters cannot be copied and each use needs a
    // fresh set.
    std::function<KdfParameters()> parameters;
    // Gets the curve as well as the secret, since the concatenation KDF picks its hash by the
    // curve.
    std::function<Bytes(const Curve&, const Bytes& secret)> expected;
};

const Bytes kPrepend = ascii("before");
const Bytes kAppend = ascii("after");
const Bytes kHmacKey = ascii("an HMAC key");
const Bytes kLabel = ascii("key expansion");
const Bytes kSeed = countingBytes(64);
const Bytes kAlgorithmId = ascii("AES");
const Bytes kPartyU = ascii("Alice");
const Bytes kPartyV = ascii("Bob");
const Bytes kPublicInfo = ascii("public");

// Picks the hash by the curve's size in bytes: 32 gives SHA256, 48 gives SHA384, and the 66 of
// P-521 gives SHA512.
const char* concatHash(const Curve& curve) {
    return curve.size == 32 ? "SHA256" : curve.size == 48 ? "SHA384" : "SHA512";
}

// Between them the rows cover a hash left to its default, data around the secret, both sources of
// an HMAC key, and the two KDFs that take labels or party names.
const Derivation kDerivations[] = {
    {"a hash, SHA-1 unless named", L"HASH", 0, [] { return KdfParameters{}; },
     [](const Curve&, const Bytes& secret) { return digest("SHA1", secret); }},
    {"a hash with prepended and appended data", L"HASH", 0,
     [] {
         // The data to append is listed before the data to prepend, yet the expected input is
         // prepend, secret, append. The type of a parameter decides its place, not its position in
         // the list.
         return KdfParameters{
             {KDF_HASH_ALGORITHM, wide(L"SHA256")}, {KDF_SECRET_APPEND, kAppend}, {KDF_SECRET_PREPEND, kPrepend}};
     },
     [](const Curve&, const Bytes& secret) { return digest("SHA256", kPrepend + secret + kAppend); }},
    {"an HMAC under a key of the caller", L"HMAC", 0,
     [] { return KdfParameters{{KDF_HASH_ALGORITHM, wide(L"SHA384")}, {KDF_HMAC_KEY, kHmacKey}}; },
     [](const Curve&, const Bytes& secret) { return hmac("SHA384", kHmacKey, secret); }},
    {"an HMAC under the secret itself", L"HMAC", KDF_USE_SECRET_AS_HMAC_KEY_FLAG,
     [] { return KdfParameters{{KDF_HASH_ALGORITHM, wide(L"SHA512")}, {KDF_SECRET_PREPEND, kPrepend}}; },
     [](const Curve&, const Bytes& secret) { return hmac("SHA512", secret, kPrepend + secret); }},
    {"TLS 1.0's PRF", L"TLS_PRF", 0,
     [] { return KdfParameters{{KDF_TLS_PRF_LABEL, kLabel}, {KDF_TLS_PRF_SEED, kSeed}}; },
     [](const Curve&, const Bytes& secret) { return tls10Prf(secret, kLabel, kSeed); }},
    {"the concatenation KDF", L"SP800_56A_CONCAT", 0,
     [] {
         // No hash is named here, so the driver has to choose it by the curve, as concatHash does.
         return KdfParameters{{KDF_ALGORITHMID, kAlgorithmId},
                              {KDF_PARTYUINFO, kPartyU},
                              {KDF_PARTYVINFO, kPartyV},
                              {KDF_SUPPPUBINFO, kPublicInfo}};
     },
     [](const Curve& curve, const Bytes& secret) {
         // The four values are joined without separators or lengths: "AES", "Alice", "Bob" and
         // "public" make 17 bytes.
         return concatKdf(concatHash(curve), secret, kAlgorithmId + kPartyU + kPartyV + kPublicInfo);
     }},
};

TEST_P(Agreements, EveryDerivationOnEveryCurveGivesWhatTheHostDerives) {
    // Gives each curve a container of its own: 0 for P-256, 1 for P-384 and 2 for P-521.
    BYTE index = 0;
    for (const Curve* curve : kCurves) {
        SCOPED_TRACE(curve->name);
        ASSERT_EQ(provider->generateKey(index, curve->ecdh), kOk);
        const PublicKey card = exchangeKey(index);
        ASSERT_NE(card, nullptr);
        const HostEccKey host = makeEccKey(*curve, false);
        const BYTE agreement = agree(index, host.publicBlob).value();
        // Either side reaches the same secret from its own private key and the other's public key,
        // so the host can compute what the card never shows.
        const Bytes secret = ecdhSecret(host.key.get(), card.get());
        // The secret has the full width of the field, leading zeros included. A shorter one would
        // change every key derived from it.
        ASSERT_EQ(secret.size(), curve->size);
        // All the derivations use one agreement, which shows that deriving does not use it up.
        for (const Derivation& derivation : kDerivations) {
            KdfParameters parameters = derivation.parameters();
            EXPECT_EQ(derive(agreement, derivation.kdf, parameters, derivation.flags).value(),
                      derivation.expected(*curve, secret))
                << derivation.what;
        }
        EXPECT_EQ(destroy(agreement), kOk);
        ++index;
    }
}

TEST_P(Agreements, AnIndexIsTheLowestThatIsFree) {
    ASSERT_EQ(provider->generateKey(0, AT_ECDHE_P256), kOk);
    const HostEccKey host = makeEccKey(kP256, false);
    // Numbering starts at 1, although the container is number 0.
    for (const BYTE expected : {1, 2, 3}) EXPECT_EQ(agree(0, host.publicBlob).value(), expected);
    ASSERT_EQ(destroy(2), kOk);
    // An index that was given back is unknown until it is handed out again, both here and for the
    // derivation below.
    EXPECT_EQ(destroy(2), SCARD_E_INVALID_PARAMETER);
    KdfParameters none;
    EXPECT_EQ(derive(2, L"HASH", none).code, SCARD_E_INVALID_PARAMETER);
    // The indices 1 and 3 are still taken, so the gap at 2 is filled before 4 is used.
    EXPECT_EQ(agree(0, host.publicBlob).value(), 2);
    // Agreement 1 still exists, so it is the flags value of 1 that is refused.
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardDestroyDHAgreement, 1, 1), SCARD_E_INVALID_PARAMETER);
}

TEST_P(Agreements, NoMoreThan255AreKeptAtATime) {
    ASSERT_EQ(provider->generateKey(0, AT_ECDHE_P256), kOk);
    const HostEccKey host = makeEccKey(kP256, false);
    // Counts in an int, because a BYTE would go from 255 back to 0 and the loop would never end.
    for (int index = 1; index <= 255; ++index) ASSERT_EQ(agree(0, host.publicBlob).value(), index);
    EXPECT_EQ(agree(0, host.publicBlob).code, SCARD_E_NO_MEMORY);
    // Giving back a single agreement makes room for exactly the index that was freed.
    ASSERT_EQ(destroy(255), kOk);
    EXPECT_EQ(agree(0, host.publicBlob).value(), 255);
}

TEST_P(Agreements, AKeyThatCannotBeHandedOverLeavesTheAgreementAsItWas) {
    ASSERT_EQ(provider->generateKey(0, AT_ECDHE_P521), kOk);
    const HostEccKey host = makeEccKey(kP521, false);
    const BYTE agreement = agree(0, host.publicBlob).value();
    KdfParameters none;
    // Makes the allocation for the derived key fail. The next derivation succeeds with the same
    // agreement and no new login, so the failure has cost the caller nothing but that one key.
    failCspAllocation(1);
    EXPECT_EQ(derive(agreement, L"HASH", none).code, ERROR_OUTOFMEMORY);
    EXPECT_EQ(derive(agreement, L"HASH", none).value(),
              digest("SHA1", ecdhSecret(host.key.get(), exchangeKey(0).get())));
}

TEST_P(Agreements, AnAgreementNeedsAnEcdhKeyOfThePeersCurve) {
    ASSERT_EQ(provider->generateKey(1, AT_ECDHE_P256), kOk);
    ASSERT_EQ(provider->generateKey(2, AT_ECDSA_P256), kOk);
    ASSERT_EQ(provider->generateKey(3, AT_KEYEXCHANGE, 2048), kOk);
    const HostEccKey p256 = makeEccKey(kP256, false);
    const HostEccKey p384 = makeEccKey(kP384, false);
    Bytes ecdsaBlob = makeEccKey(kP256, true).publicBlob;
    // One byte short of a P-256 public blob: 71 bytes instead of 8 + 64.
    Bytes shortBlob(p256.publicBlob.begin(), p256.publicBlob.end() - 1);
    // Generating the keys sent commands too; from here on the history holds those of the refused
    // calls alone.
    reader->clearHistory();
    EXPECT_EQ(agree(1, p384.publicBlob).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(agree(1, ecdsaBlob).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(agree(1, shortBlob).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(agree(1, p256.privateBlob).code, SCARD_E_INVALID_PARAMETER);
    // The blob and the container are good, so the version is what is refused, and with a code of
    // its own.
    EXPECT_EQ(agree(1, p256.publicBlob, 1).code, ERROR_REVISION_MISMATCH);
    // Container 2 holds an ECDSA key and container 3 an RSA key, and neither will do for an
    // agreement. Container 4 is empty, which gives a different code.
    EXPECT_EQ(agree(2, p256.publicBlob).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(agree(3, p256.publicBlob).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(agree(4, p256.publicBlob).code, SCARD_E_NO_KEY_CONTAINER);
    // Each refusal came before the card was asked to compute anything.
    EXPECT_EQ(commandCount(0x2A), 0U);  // PERFORM SECURITY OPERATION
}

TEST_P(Agreements, ADerivationTakesOnlyWhatTheKdfNames) {
    ASSERT_EQ(provider->generateKey(0, AT_ECDHE_P384), kOk);
    const BYTE agreement = agree(0, makeEccKey(kP384, false).publicBlob).value();
    KdfParameters none;
    KdfParameters tls = {{KDF_TLS_PRF_LABEL, kLabel}, {KDF_TLS_PRF_SEED, kSeed}};
    // An HMAC key of the caller contradicts the flag that makes the secret the key, so the two
    // together are refused. So is an HMAC that has neither.
    KdfParameters withKey = {{KDF_HMAC_KEY, kHmacKey}};
    KdfParameters unknownType = {{6, kHmacKey}};
    KdfParameters concat = {{KDF_ALGORITHMID, kAlgorithmId}, {KDF_PARTYUINFO, kPartyU}, {KDF_PARTYVINFO, kPartyV}};
    // The same list is accepted below with flags of 0, so it is the flag that this KDF refuses.
    EXPECT_EQ(derive(agreement, L"TLS_PRF", tls, 1).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(derive(agreement, L"HMAC", withKey, KDF_USE_SECRET_AS_HMAC_KEY_FLAG).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(derive(agreement, L"HMAC", none).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(derive(agreement, L"HASH", unknownType).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(derive(agreement, L"PBKDF2", none).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(derive(agreement, L"TLS_PRF", tls).value().size(), 48U);

    // The size needs no login; the key does, and so does forgetting the agreement.
    ASSERT_EQ(provider->logout(), kOk);
    // The length follows from the curve alone: P-384 goes with SHA384, whose output is 48 bytes.
    EXPECT_EQ(derive(agreement, L"SP800_56A_CONCAT", concat, CARD_BUFFER_SIZE_ONLY).value().size(), 48U);
    EXPECT_EQ(derive(agreement, L"SP800_56A_CONCAT", concat).code, SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(destroy(agreement), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(agree(0, makeEccKey(kP384, false).publicBlob).code, SCARD_W_SECURITY_VIOLATION);
}

INSTANTIATE_TEST_SUITE_P(, Agreements, testing::Values("plus", "plus-sm", "cc"), cardTestName);

// A card without curves offers no agreement, and makes no elliptic-curve key.
using NoCurves = EachCard<>;

TEST_P(NoCurves, OfferNoAgreementAndMakeNoKey) {
    bind(variant());
    // The driver leaves a function that the card cannot serve as a null pointer, so a caller must
    // test it before calling.
    EXPECT_EQ(provider->card.pfnCardConstructDHAgreement, nullptr);
    EXPECT_EQ(provider->card.pfnCardDeriveKey, nullptr);
    EXPECT_EQ(provider->card.pfnCardDestroyDHAgreement, nullptr);
    ASSERT_EQ(provider->login(ROLE_USER), kOk);
    // A copy taken before the refused call, so that the comparison shows that nothing on the card
    // has changed.
    const sim::CardImage before = reader->card();
    EXPECT_EQ(provider->generateKey(0, AT_ECDSA_P256), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

INSTANTIATE_TEST_SUITE_P(, NoCurves, testing::Values("net", "net6"), cardTestName);

}  // namespace
