/*
 * Takes RSA keys through the driver's container exports on simulated cards: made, imported,
 * replaced, used, refused and deleted. The RsaKeys fixture binds a card and logs in, and its
 * helpers fill the CARD_* structures and turn the answers into values that the tests check against
 * host keys. The simulator's card image is the second witness, since it shows what the card holds
 * whatever the driver reports. SigningKeys and ManyContainers also read the driver's trace to
 * count lookups, and such tests do their work only where runningTraced holds.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

#include "card/rsa_keys.h"
#include "support/card_test.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/holder.h"
#include "support/sandbox.h"
#include "support/trace_reader.h"

namespace {

// The two RSA key specs, one place for each in a container. AT_KEYEXCHANGE is 1 and AT_SIGNATURE
// is 2, so the 9 used further down is neither.
constexpr DWORD kSignature = AT_SIGNATURE;
constexpr DWORD kExchange = AT_KEYEXCHANGE;

// The driver passes signatures, cryptograms and plain texts with the lowest byte first, while the
// host's side of these tests has the highest first. Hashes to be signed are not turned round.
Bytes reversed(Bytes bytes) {
    std::ranges::reverse(bytes);
    return bytes;
}

class RsaKeys : public EachCard<> {
protected:
    void SetUp() override {
        bind(variant());
        logIn();
    }

    // The card with a static profile keeps its signature keys under a PIN of their own.
    void logIn() {
        // A failed ASSERT returns from logIn alone. During SetUp, GoogleTest then skips the test
        // body, but a test that calls logIn itself would go on.
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        if (reader->card().chip.hasStaticProfile()) ASSERT_EQ(provider->login(sim::kSignatureRole), kOk);
    }

    // Both public keys of one container as the driver reports them. A place without a key gives an
    // empty blob, which is no error as long as the other place is filled.
    struct Blobs {
        Code code;
        Bytes exchange;
        Bytes signature;
    };

    Blobs containerInfo(BYTE index) {
        // Members that are not named here start as null and zero, so a call that fails without
        // touching them yields empty blobs beside its code.
        CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
        const Code code = provider->call(&CARD_DATA::pfnCardGetContainerInfo, index, 0, &info);
        return {code, provider->take(info.pbKeyExPublicKey, info.cbKeyExPublicKey),
                provider->take(info.pbSigPublicKey, info.cbSigPublicKey)};
    }

    // Counts containers and not keys: one that holds both a signature and an exchange key takes a
    // single place.
    DWORD freeContainers() {
        CARD_FREE_SPACE_INFO space = {.dwVersion = CARD_FREE_SPACE_INFO_CURRENT_VERSION};
        EXPECT_EQ(provider->call(&CARD_DATA::pfnCardQueryFreeSpace, 0, &space), kOk);
        return space.dwKeyContainersAvailable;
    }

    PublicKey publicKey(BYTE index, DWORD keySpec) {
        const Blobs blobs = containerInfo(index);
        // ASSERT cannot be used in a function that returns a value, so a failure is recorded and
        // the function goes on. A caller that needs the key has to test it for null.
        EXPECT_EQ(blobs.code, kOk);
        return keyOfPublicBlob(keySpec == kSignature ? blobs.signature : blobs.exchange);
    }

    // The card's own record of the key agrees with what the driver reports.
    void expectCardKey(BYTE index, DWORD keySpec, EVP_PKEY* key) {
        // The pointer from containerKey leads into this image, so the image has to stay in a local
        // for as long as the pointer is used.
        const sim::CardImage card = reader->card();
        const sim::Key* onCard = card.containerKey(index, static_cast<sim::KeySpec>(keySpec));
        ASSERT_NE(onCard, nullptr);
        EXPECT_EQ(onCard->publicValue(), modulusOf(key));
    }

    // Decrypts in place: the driver writes the plain text over the cryptogram in `data` and sets
    // cbData to its length. Version two of the structure is the one that has the padding members.
    Outcome<Bytes> decrypt(BYTE index, const Bytes& cryptogram, DWORD padding,
                           BCRYPT_OAEP_PADDING_INFO* oaep = nullptr) {
        Bytes data = reversed(cryptogram);
        CARD_RSA_DECRYPT_INFO info = {.dwVersion = CARD_RSA_KEY_DECRYPT_INFO_VERSION_TWO,
                                      .bContainerIndex = index,
                                      .dwKeySpec = kExchange,
                                      .pbData = data.data(),
                                      .cbData = static_cast<DWORD>(data.size()),
                                      .pPaddingInfo = oaep,
                                      .dwPaddingType = padding};
        const Code code = provider->call(&CARD_DATA::pfnCardRSADecrypt, &info);
        // Must come before the bytes are turned round. A 256-byte cryptogram may leave 13 bytes of
        // text at the front, and reversing the whole buffer would put the leftover bytes ahead of
        // them.
        data.resize(info.cbData);
        return {code, reversed(data)};
    }

    // The salt is as long as the hash, 32 bytes for SHA-256. CARD_PADDING_INFO_PRESENT tells the
    // driver to go by pPaddingInfo and dwPaddingType, so `pss` has to live until the call returns.
    Outcome<Bytes> signPss(BYTE index, DWORD keySpec, Bytes hash, const wchar_t* hashName = L"SHA256") {
        BCRYPT_PSS_PADDING_INFO pss = {.pszAlgId = hashName, .cbSalt = static_cast<ULONG>(hash.size())};
        CARD_SIGNING_INFO info = {.dwVersion = CARD_SIGNING_INFO_CURRENT_VERSION,
                                  .bContainerIndex = index,
                                  .dwKeySpec = keySpec,
                                  .dwSigningFlags = CARD_PADDING_INFO_PRESENT,
                                  .aiHashAlg = CALG_SHA_256,
                                  .pbData = hash.data(),
                                  .cbData = static_cast<DWORD>(hash.size()),
                                  .pPaddingInfo = &pss,
                                  .dwPaddingType = CARD_PADDING_PSS};
        const Code code = provider->call(&CARD_DATA::pfnCardSignData, &info);
        return {code, provider->take(info.pbSignedData, info.cbSignedData)};
    }

    // A card of version 6 has no CardCreateContainerEx, which only adds the PIN.
    Code import(BYTE index, Bytes& blob, PIN_ID pinId = ROLE_USER) {
        // Key spec and key size are passed as 0 in both calls, because the header of the blob
        // carries the algorithm and the bit length.
        if (pinId == ROLE_USER) {
            return provider->call(&CARD_DATA::pfnCardCreateContainer, index, CARD_CREATE_CONTAINER_KEY_IMPORT, 0, 0,
                                  blob.data());
        }
        return provider->call(&CARD_DATA::pfnCardCreateContainerEx, index, CARD_CREATE_CONTAINER_KEY_IMPORT, 0, 0,
                              blob.data(), pinId);
    }
};

TEST_P(RsaKeys, AGeneratedKeySignsAndDecryptsAsItsPublicKeySays) {
    ASSERT_EQ(provider->generateKey(0, kExchange, 2048), kOk);
    const Blobs blobs = containerInfo(0);
    ASSERT_EQ(blobs.code, kOk);
    // Only the exchange place was filled, so the other one must be reported as empty.
    EXPECT_TRUE(blobs.signature.empty());
    const PublicKey key = keyOfPublicBlob(blobs.exchange);
    ASSERT_NE(key, nullptr);
    expectCardKey(0, kExchange, key.get());

    const Bytes hash = sha256(ascii("a document"));
    // Verified with the key that the driver reported, so a signature by another key or in the
    // wrong byte order fails.
    EXPECT_TRUE(verifies(key.get(), hash, reversed(provider->sign(0, kExchange, hash).value())));
    EXPECT_TRUE(verifies(key.get(), hash, reversed(signPss(0, kExchange, hash).value()), true));

    const Bytes message = ascii("a session key");
    EXPECT_EQ(decrypt(0, encrypt(key.get(), message), CARD_PADDING_PKCS1).value(), message);
}

TEST_P(RsaKeys, AContainerHoldsTwoKeysAndReplacingOneLeavesTheOther) {
    // This local hides the method of the same name, which is why the calls below go through
    // `this`.
    const DWORD freeContainers = this->freeContainers();
    ASSERT_EQ(provider->generateKey(1, kSignature, 2048), kOk);
    ASSERT_EQ(provider->generateKey(1, kExchange, 2048), kOk);
    // The second key went into the container that the first one opened, so the count falls by one
    // and not by two.
    EXPECT_EQ(this->freeContainers(), freeContainers - 1);
    const PublicKey signing = publicKey(1, kSignature);
    ASSERT_NE(signing, nullptr);
    const Bytes hash = sha256(ascii("signed by the signature key"));
    EXPECT_TRUE(verifies(signing.get(), hash, reversed(provider->sign(1, kSignature, hash).value())));

    // Read before the key is made again, since it cannot be had from the card afterwards.
    const PublicKey oldExchange = publicKey(1, kExchange);
    ASSERT_EQ(provider->generateKey(1, kExchange, 2048), kOk);
    const PublicKey newExchange = publicKey(1, kExchange);
    ASSERT_NE(newExchange, nullptr);
    EXPECT_NE(modulusOf(newExchange.get()), modulusOf(oldExchange.get()));
    // The signature key has to be the same in the driver's answer and, below, on the card:
    // replacing its neighbour may touch neither.
    EXPECT_EQ(modulusOf(publicKey(1, kSignature).get()), modulusOf(signing.get()));
    expectCardKey(1, kSignature, signing.get());
    expectCardKey(1, kExchange, newExchange.get());

    EXPECT_EQ(this->freeContainers(), freeContainers - 1);

    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardDeleteContainer, 1, 0), kOk);
    EXPECT_EQ(containerInfo(1).code, SCARD_E_NO_KEY_CONTAINER);
    EXPECT_EQ(this->freeContainers(), freeContainers);
    // A new image, taken after the deletion. It shows that both keys are gone from the card and
    // not merely from the driver's answer.
    const sim::CardImage card = reader->card();
    EXPECT_EQ(card.containerKey(1, sim::KeySpec::RsaExchange), nullptr);
    EXPECT_EQ(card.containerKey(1, sim::KeySpec::RsaSignature), nullptr);
}

// A key made again and cut short leaves the container's records naming a key whose value the card no longer has.
TEST_P(RsaKeys, AContainerWhoseKeyTheCardLostHasNoKey) {
    ASSERT_EQ(provider->generateKey(0, kExchange, 2048), kOk);
    // The edit below leaves the card's records and its keys at odds on purpose.
    cardMayBeDamaged = true;
    reader->edit([](sim::CardImage& card) {
        const sim::Key* lost = card.containerKey(0, sim::KeySpec::RsaExchange);
        // `lost` points into card.keys, so comparing addresses erases exactly that entry. With no
        // such key it would be null, and nothing would be erased.
        std::erase_if(card.keys, [&](const auto& entry) { return &entry.second == lost; });
    });
    std::filesystem::remove_all(sandboxFolder() / "Vexor.cache");  // which remembers the key
    std::filesystem::create_directory(sandboxFolder() / "Vexor.cache");
    // The context so far may remember the key as well, so a new one has to read the card. It
    // starts without a login of its own.
    provider = anotherContext();
    logIn();
    EXPECT_EQ(containerInfo(0).code, SCARD_E_NO_KEY_CONTAINER);
}

TEST_P(RsaKeys, AnImportedKeyIsTheCallersAndTheirBlobStaysAsItWas) {
    HostKey host = makePrivateBlob(2048, false);
    // The export takes a writable pointer to the blob, so a copy is needed to show that the driver
    // left the caller's bytes alone.
    const Bytes given = host.privateBlob;
    ASSERT_EQ(import(2, host.privateBlob), kOk);
    EXPECT_EQ(host.privateBlob, given);
    const PublicKey key = publicKey(2, kExchange);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(modulusOf(key.get()), modulusOf(host.key.get()));

    const Bytes message = ascii("for the imported key");
    // The modulus proves only that the public half arrived. Decrypting what the host's key
    // enciphered proves the private half too.
    EXPECT_EQ(decrypt(2, encrypt(host.key.get(), message), CARD_PADDING_PKCS1).value(), message);
}

TEST_P(RsaKeys, ARefusedCreationLeavesTheOldKeyInPlace) {
    ASSERT_EQ(provider->generateKey(3, kExchange, 2048), kOk);
    // Taken once, ahead of all the refusals. The comparison at the end covers every one of them,
    // so a refused call may neither replace the old key nor leave traces of a new one.
    const sim::CardImage before = reader->card();

    HostKey badExponent = makePrivateBlob(2048, false, 3);
    HostKey badMagic = makePrivateBlob(2048, false);
    // The magic follows the 8-byte blob header, at offsets 8 to 11, so this turns "RSA2" into
    // "RSA1", the mark of a public key.
    badMagic.privateBlob[11] = '1';
    HostKey badAlgorithm = makePrivateBlob(2048, false);
    // The algorithm identifier stands at offsets 4 to 7, lowest byte first, so offset 5 holds its
    // second byte.
    badAlgorithm.privateBlob[5] = 0x66;  // 0x6600, a cipher
    EXPECT_EQ(import(3, badExponent.privateBlob), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(import(3, badMagic.privateBlob), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(import(3, badAlgorithm.privateBlob), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(provider->generateKey(3, kExchange, 1000), SCARD_E_UNSUPPORTED_FEATURE);
    // Naming a PIN goes through CardCreateContainerEx, which a card of version 6 does not have.
    // The PINs 8 and 0 are both refused.
    if (provider->card.dwVersion >= CARD_DATA_VERSION_SEVEN) {
        EXPECT_EQ(provider->generateKey(3, kExchange, 2048, 8), SCARD_E_INVALID_PARAMETER);
        EXPECT_EQ(provider->generateKey(3, kExchange, 2048, 0), SCARD_E_INVALID_PARAMETER);
    }
    EXPECT_EQ(provider->generateKey(3, 9, 2048), SCARD_E_INVALID_PARAMETER);
    // The second 3 is the creation flag: 1 generates a key and 2 imports one, and both at once is
    // refused.
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardCreateContainer, 3, 3, kExchange, 2048, nullptr),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

TEST_P(RsaKeys, NothingIsMadeOrUsedWithoutALogin) {
    // The key exists before the logout, so the refusals below come from the missing login and not
    // from an empty container.
    ASSERT_EQ(provider->generateKey(4, kExchange, 2048), kOk);
    ASSERT_EQ(provider->logout(), kOk);
    const sim::CardImage before = reader->card();
    EXPECT_EQ(provider->generateKey(4, kExchange, 2048), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(provider->sign(4, kExchange, sha256(ascii("x"))).code, SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

TEST_P(RsaKeys, ASignatureTakesNoMoreThanTheKeyHolds) {
    ASSERT_EQ(provider->generateKey(5, kSignature, 2048), kOk);
    // A 2048-bit key holds 256 bytes, so this is one byte too many.
    Bytes tooLong(257, 1);
    CARD_SIGNING_INFO info = {.dwVersion = CARD_SIGNING_INFO_BASIC_VERSION,
                              .bContainerIndex = 5,
                              .dwKeySpec = kSignature,
                              .pbData = tooLong.data(),
                              .cbData = static_cast<DWORD>(tooLong.size())};
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardSignData, &info), NTE_BAD_LEN);

    // Forgets the commands so far, so that the count below covers the size query alone.
    reader->clearHistory();
    // The overlong data is still in place. A size query is answered from the key's length, 256
    // bytes, without judging the data and without a signing command to the card.
    info.dwSigningFlags = CARD_BUFFER_SIZE_ONLY;
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardSignData, &info), kOk);
    EXPECT_EQ(info.cbSignedData, 256U);
    EXPECT_EQ(commandCount(0x2A), 0U);  // PERFORM SECURITY OPERATION
    // Container 6 was never filled, so this fails for want of a key although the login and the
    // hash are in order.
    EXPECT_EQ(provider->sign(6, kSignature, sha256(ascii("x"))).code, SCARD_E_NO_KEY_CONTAINER);
}

// The calls that each call of `function` made, itself first.
std::vector<std::vector<TracedRecord>> callsOfEach(const std::string& function) {
    std::vector<std::vector<TracedRecord>> each;
    // Below zero while outside `function`; inside, the depth of the call that opened the group,
    // whose Leave record at the same depth closes it.
    int depth = -1;
    for (const TracedRecord& record : tracedRecords()) {
        // A group opens only while none is open, so a call of `function` from within itself is
        // added to the outer group and gets none of its own.
        if (depth < 0) {
            if (record.kind != TracedRecord::Kind::Call || record.text != function) continue;
            depth = record.depth;
            each.emplace_back();
        } else if (record.kind == TracedRecord::Kind::Leave && record.depth == depth) {
            depth = -1;
            continue;
        }
        // The opening record comes through here too, which puts the call itself first in its
        // group. Records of other kinds are passed over.
        if (record.kind == TracedRecord::Kind::Call) each.back().push_back(record);
    }
    return each;
}

// The minidriver finds the container's key, and the engine signs with the key that it was handed: nothing on the way
// to the card looks it up again, and each step traces the handle of that key. On every kind of card, the virtual one
// too.
class SigningKeys : public RsaKeys {};

TEST_P(SigningKeys, ASignatureFindsItsKeyOnce) {
    if (!runningTraced()) return;
    // The .NET card gets no curve key here, so it makes two signatures where the other cards make
    // three.
    const bool curves = sim::Variant::named(GetParam()).kind != sim::CardKind::Net;
    ASSERT_EQ(provider->generateKey(0, kExchange, 2048), kOk);
    if (curves) ASSERT_EQ(provider->generateKey(1, AT_ECDSA_P256), kOk);
    const Bytes hash = sha256(ascii("once"));
    ASSERT_EQ(provider->sign(0, kExchange, hash).code, kOk);
    ASSERT_EQ(signPss(0, kExchange, hash).code, kOk);
    // The handles expected in the trace, in the order of the signatures. The PKCS #1 and the PSS
    // signature use the same key in container 0, so its handle stands here twice.
    std::vector<int64_t> keys = {0x85010000, 0x85010000};
    if (curves) {
        ASSERT_EQ(provider->sign(1, AT_ECDSA_P256, hash).code, kOk);
        keys.push_back(0x87030001);
    }

    const std::vector<std::vector<TracedRecord>> signatures = callsOfEach("CardSignData");
    // Each signature must be one CardSignData call, or the groups would no longer line up with
    // `keys`. This also guards the indexing below.
    ASSERT_EQ(signatures.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        std::vector<int64_t> handles;
        int lookups = 0;
        for (const TracedRecord& call : signatures[i]) {
            // The lookup is counted within one CardSignData call, so what other calls looked up
            // before does not matter.
            if (call.text == "nrv_getKeyId") ++lookups;
            if (call.text == "nrv_signFinal" || call.text == "nrv_Sign") {
                handles.push_back(call.item("objectID").number());
            }
        }
        EXPECT_EQ(lookups, 1) << i;
        // Two traced steps per signature name a key, and both must show the handle that the single
        // lookup found.
        EXPECT_EQ(handles, (std::vector<int64_t>{keys[i], keys[i]})) << i;
    }
}

TEST_P(RsaKeys, KeySizesAreThoseThatTheCardTakes) {
    CARD_KEY_SIZES sizes = {.dwVersion = CARD_KEY_SIZES_CURRENT_VERSION};
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardQueryKeySizes, kExchange, 0, &sizes), kOk);
    // The ends of the range differ between cards, so the test asks only that 2048 lies within it
    // and is the default.
    EXPECT_LE(sizes.dwMinimumBitlen, 2048U);
    EXPECT_EQ(sizes.dwDefaultBitlen, 2048U);
    EXPECT_GE(sizes.dwMaximumBitlen, 2048U);
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardQueryKeySizes, 9, 0, &sizes), SCARD_E_INVALID_PARAMETER);
    // The key spec is valid again, so the version of the structure is the only reason left to
    // refuse.
    sizes.dwVersion = 2;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardQueryKeySizes, kExchange, 0, &sizes), ERROR_REVISION_MISMATCH);
}

TEST_P(RsaKeys, DecryptsEveryPaddingThatTheCardCan) {
    ASSERT_EQ(provider->generateKey(7, kExchange, 2048), kOk);
    const PublicKey key = publicKey(7, kExchange);
    ASSERT_NE(key, nullptr);
    const Bytes message = ascii("a wrapped key");

    // The card hands the message back in a type 2 block of its own making.
    const Bytes block = decrypt(7, encrypt(key.get(), message), CARD_PADDING_NONE).value();
    // Nothing was taken off, so the block is as long as the modulus.
    ASSERT_EQ(block.size(), 256U);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 2), hex("00 02"));
    // The block is 00 02, filler, 00 and the message, here 2 + 240 + 1 + 13 bytes. The filler
    // differs each time, so only the two ends are compared.
    EXPECT_EQ(Bytes(block.end() - static_cast<ptrdiff_t>(message.size()) - 1, block.end()), Bytes{0} + message);

    // The .NET card has the raw operation alone, and OAEP's padding is not taken off on the host.
    BCRYPT_OAEP_PADDING_INFO oaep = {.pszAlgId = L"SHA1"};
    if (variant().kind == sim::CardKind::Net) {
        EXPECT_EQ(decrypt(7, encrypt(key.get(), message, true), CARD_PADDING_OAEP, &oaep).code,
                  SCARD_E_UNSUPPORTED_FEATURE);
    } else {
        EXPECT_EQ(decrypt(7, encrypt(key.get(), message, true), CARD_PADDING_OAEP, &oaep).value(), message);
        const Bytes label = ascii("label");
        // The structure wants a writable pointer, hence the cast. A label is refused as a
        // parameter, whatever the cryptogram holds.
        oaep.pbLabel = const_cast<PUCHAR>(label.data());
        oaep.cbLabel = static_cast<ULONG>(label.size());
        EXPECT_EQ(decrypt(7, encrypt(key.get(), message, true), CARD_PADDING_OAEP, &oaep).code,
                  SCARD_E_INVALID_PARAMETER);
    }
    // What the property claims, the decryption does.
    oaep = {.pszAlgId = L"SHA1"};
    // The assignment above also drops the label, whose buffer ended with the else branch and must
    // not be reached through `oaep` any more.
    const bool decryptsOaep = decrypt(7, encrypt(key.get(), message, true), CARD_PADDING_OAEP, &oaep).code == kOk;
    const Bytes schemes = provider->getProperty(CP_PADDING_SCHEMES, 2).value();
    ASSERT_EQ(schemes.size(), 4U);
    // The property is a DWORD of flags with the lowest byte first, and OAEP's flag, 8, lies in
    // that byte.
    EXPECT_EQ((schemes[0] & CARD_PADDING_OAEP) != 0, decryptsOaep);
    EXPECT_EQ(decrypt(7, encrypt(key.get(), message), CARD_PADDING_PKCS1).value(), message);
    // 3 is the flags for no padding (1) and PKCS #1 (2) together, and a call has to name exactly
    // one.
    EXPECT_EQ(decrypt(7, encrypt(key.get(), message), 3).code, SCARD_E_INVALID_PARAMETER);
    // One byte short of the 256 that the key works on.
    EXPECT_EQ(decrypt(7, Bytes(255, 1), CARD_PADDING_PKCS1).code, SCARD_E_INSUFFICIENT_BUFFER);
}

// A warm call on one container does the same work on a card of many containers as on a card of one, and answers alike.
class ManyContainers : public RsaKeys {
protected:
    // Fills containers 0 to count - 1. They are on the card before it is bound, so no call of the
    // driver has to make them, and none of that work ends up in the trace or the cache.
    static sim::Variant withContainers(int count) {
        sim::Variant card = variant();
        for (int index = 0; index < count; ++index) {
            card.containers.push_back(
                {.index = static_cast<uint8_t>(index), .spec = sim::KeySpec::RsaExchange, .rsaBits = 1024});
        }
        return card;
    }

    // Counts the calls of one name in a group. The number stands for the work that a call did,
    // without any measuring of time.
    static int cacheLookups(const std::vector<TracedRecord>& calls) {
        return static_cast<int>(std::ranges::count(calls, std::string("vxCacheGet"), &TracedRecord::text));
    }
};

// Every warm caller has a context of its own: the first call of a new one must not walk the containers either.
TEST_P(ManyContainers, AWarmCallDoesNotWalkTheOtherContainers) {
    if (!runningTraced()) return;
    const Bytes hash = sha256(ascii("warm"));
    for (const int count : {1, 15}) {
        bind(withContainers(count));
        logIn();
        for (const std::string round : {"first", "new context", "same context"}) {
            // The second round asks what a new context finds already kept outside it, and the
            // third what the context itself remembers.
            if (round == "new context") {
                provider = anotherContext();
                logIn();
            }
            const PublicKey key = publicKey(0, kExchange);
            ASSERT_NE(key, nullptr) << round;
            expectCardKey(0, kExchange, key.get());
            EXPECT_TRUE(verifies(key.get(), hash, reversed(provider->sign(0, kExchange, hash).value()))) << round;
        }
    }
    // Three calls of each on one container, then three on fifteen; the first of each three is cold.
    for (const std::string function : {"CardGetContainerInfo", "CardSignData"}) {
        const std::vector<std::vector<TracedRecord>> calls = callsOfEach(function);
        // This holds only while publicKey and sign each make one such call per round. Another call
        // in either helper would shift the indexes below.
        ASSERT_EQ(calls.size(), 6U) << function;
        for (const size_t warm : {1, 2}) {
            // Compares call 4 with call 1, both by a new context, and call 5 with call 2, both by
            // the same one. A walk over the containers would show as extra lookups on the card
            // that has fifteen.
            EXPECT_EQ(cacheLookups(calls[3 + warm]), cacheLookups(calls[warm])) << function << ", call " << warm;
        }
    }
}

// What this context, another context or another process changes, the next call sees, however often the containers
// were read before.
TEST_P(ManyContainers, EveryChangeIsSeen) {
    const std::string stateFile = (sandboxFolder() / "card.state").string();
    // The state file is what lets the child process further down work on this very card.
    bind(withContainers(4), {.stateFile = stateFile});
    logIn();
    const auto readTwice = [&](BYTE index) {
        // The second read may be answered from what the first one left behind, and that is the
        // state in which a change has to be noticed. A failed ASSERT ends this lambda only.
        for (int round = 0; round < 2; ++round) ASSERT_EQ(containerInfo(index).code, kOk);
    };
    readTwice(2);

    const std::unique_ptr<Provider> other = anotherContext();
    ASSERT_EQ(other->login(ROLE_USER), kOk);
    ASSERT_EQ(other->call(&CARD_DATA::pfnCardDeleteContainer, 2, 0), kOk);
    // Asked of the context that read container 2 twice and had no part in deleting it.
    EXPECT_EQ(containerInfo(2).code, SCARD_E_NO_KEY_CONTAINER);
    ASSERT_EQ(other->generateKey(5, kExchange, 2048), kOk);
    const PublicKey made = publicKey(5, kExchange);
    ASSERT_NE(made, nullptr);
    expectCardKey(5, kExchange, made.get());

    // Container 1 was not read before, so this covers the context's own change; container 0 has to
    // stay readable after it.
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardDeleteContainer, 1, 0), kOk);
    EXPECT_EQ(containerInfo(1).code, SCARD_E_NO_KEY_CONTAINER);
    readTwice(0);

    // The child finds the card through this variable. It is cleared before the exit code is
    // judged, so a failure leaves it set for nobody.
    SetEnvironmentVariableA("QUILLON_SIM_STATE", stateFile.c_str());
    const ProcessResult deleted = runProcess(hostPath("cache_changes"), {"delete", "3"});
    SetEnvironmentVariableA("QUILLON_SIM_STATE", nullptr);
    ASSERT_EQ(deleted.exitCode, 0U) << deleted.output;
    const std::unique_ptr<Provider> later = anotherContext();
    CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
    // This context never logs in, as reading a container's public keys needs no PIN.
    EXPECT_EQ(later->call(&CARD_DATA::pfnCardGetContainerInfo, 3, 0, &info), SCARD_E_NO_KEY_CONTAINER) << "new context";
    // The older context lived through the change made by the other process, and it must not answer
    // from memory either.
    EXPECT_EQ(containerInfo(3).code, SCARD_E_NO_KEY_CONTAINER);
    EXPECT_EQ(containerInfo(0).code, kOk);
}

// A container's PIN is one byte wherever it is kept, so changing it leaves everything else as it was, sizes included.
TEST_P(ManyContainers, AChangeThatKeepsEverySizeIsSeen) {
    bind(withContainers(2));
    logIn();
    const auto pinOf = [](Provider& context) {
        DWORD pin = 0;
        DWORD length = 0;
        const Code code = context.call(&CARD_DATA::pfnCardGetContainerProperty, 0, L"PIN Identifier",
                                       reinterpret_cast<BYTE*>(&pin), DWORD{sizeof pin}, &length, 0);
        // 0 is none of the values set below, so a failed call shows up as a mismatch.
        return code == kOk ? pin : 0;
    };
    // The 1 catches an answer that stuck at the first 3, and the second 3 catches one that stuck
    // at 1.
    for (DWORD pin : {3, 1, 3}) {
        ASSERT_EQ(provider->call(&CARD_DATA::pfnCardSetContainerProperty, 0, L"PIN Identifier",
                                 reinterpret_cast<BYTE*>(&pin), DWORD{sizeof pin}, 0),
                  kOk);
        for (int round = 0; round < 2; ++round) EXPECT_EQ(pinOf(*provider), pin) << "this context, round " << round;
        EXPECT_EQ(pinOf(*anotherContext()), pin) << "a new context";
    }
}

INSTANTIATE_TEST_SUITE_P(, RsaKeys, testing::Values("plus", "plus-sm", "cc", "net", "net6"), cardTestName);
// A TEST_P belongs to the fixture that it names, so the fixtures derived from RsaKeys take over
// its helpers but run only tests of their own. A card left out of one list can therefore still
// stand in another.
INSTANTIATE_TEST_SUITE_P(, SigningKeys, testing::Values("plus", "plus-sm", "cc", "virtual", "net", "net6"),
                         cardTestName);
INSTANTIATE_TEST_SUITE_P(, ManyContainers, testing::Values("plus", "net", "net6"), cardTestName);

// A policy that raises the smallest size raises the default with it, so that a key of the default size can be made.
TEST(RsaKeySizes, TheDefaultStaysWithinThePolicysRange) {
    // Set ahead of the runningAs check, and so before the driver is first asked for anything,
    // because the policy decides which sizes it reports.
    setSetting("Disable-Crypto", "RSA<3072", "Crypto");
    if (!runningAs("certreq.exe")) return;
    const auto reader = sim::plugReader(sim::Variant::plus());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    CARD_KEY_SIZES sizes = {.dwVersion = CARD_KEY_SIZES_CURRENT_VERSION};
    ASSERT_EQ(provider.call(&CARD_DATA::pfnCardQueryKeySizes, kExchange, 0, &sizes), kOk);
    EXPECT_EQ(sizes.dwMinimumBitlen, 3072U);
    // Without the policy the default is 2048, which would now lie below the smallest size allowed.
    EXPECT_EQ(sizes.dwDefaultBitlen, 3072U);
    EXPECT_GE(sizes.dwMaximumBitlen, 3072U);
    ASSERT_EQ(provider.login(ROLE_USER), kOk);
    // The reported default has to work and not merely look right, so a key of that size is made.
    EXPECT_EQ(provider.generateKey(0, kExchange, sizes.dwDefaultBitlen), kOk);
}

class FipsLevel3RsaKeys : public RsaKeys {
protected:
    void SetUp() override {
        // The level belongs to the variant that the card is made from, so it has to be set before
        // bind.
        sim::Variant level3 = variant();
        level3.fipsLevel = 3;
        bind(level3);
        logIn();
    }
};

// From applet 4.5 on, a card at FIPS level 3 signs no SHA-1 hash: the caller hears so before the card is asked.
TEST_P(FipsLevel3RsaKeys, PssTakesNoSha1) {
    ASSERT_EQ(provider->generateKey(0, kSignature, 2048), kOk);
    const PublicKey key = publicKey(0, kSignature);
    ASSERT_NE(key, nullptr);
    const Bytes hash = sha256(ascii("a document"));
    // PSS with SHA-256 succeeds on the same key first, so the refusal below can only be due to the
    // hash.
    EXPECT_TRUE(verifies(key.get(), hash, reversed(signPss(0, kSignature, hash).value()), true));

    reader->clearHistory();
    // 20 bytes is the true length of a SHA-1 hash, so its length gives no reason to refuse it.
    EXPECT_EQ(signPss(0, kSignature, Bytes(20, 7), L"SHA1").code, SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(commandCount(0x2A), 0U);  // PERFORM SECURITY OPERATION
}

INSTANTIATE_TEST_SUITE_P(, FipsLevel3RsaKeys, testing::Values("plus-sm"), cardTestName);

}  // namespace

namespace {

// The card with a static profile keeps its signature keys under the signature PIN.
class StaticKeys : public CardTest {
protected:
    // Logs in the user alone, unlike RsaKeys::logIn, because the test begins with the signature
    // PIN still missing.
    void SetUp() override {
        bind(sim::Variant::cc());
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
    }
};

TEST_F(StaticKeys, ASignatureKeyIsMadeOnlyWithItsOwnPinLoggedIn) {
    const sim::CardImage before = reader->card();
    {
        // The inner block ends this holder before the second half, where the PIN is given by a
        // login and nobody has to answer a dialog.
        const Holder holder;  // who cancels the prompt for the signature PIN
        EXPECT_EQ(provider->generateKey(0, AT_SIGNATURE, 2048), SCARD_W_SECURITY_VIOLATION);
    }
    EXPECT_EQ(sim::differences(before, reader->card()), "");

    // The only difference from the refused attempt: the same container, key spec and size now
    // succeed.
    ASSERT_EQ(provider->login(sim::kSignatureRole), kOk);
    ASSERT_EQ(provider->generateKey(0, AT_SIGNATURE, 2048), kOk);
    CONTAINER_INFO info = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardGetContainerInfo, 0, 0, &info), kOk);
    const PublicKey key = keyOfPublicBlob(provider->take(info.pbSigPublicKey, info.cbSigPublicKey));
    ASSERT_NE(key, nullptr);
    const Bytes hash = sha256(ascii("under the signature PIN"));
    // A signature that verifies shows that the login also covers using the key, not only making
    // it.
    EXPECT_TRUE(verifies(key.get(), hash, reversed(provider->sign(0, AT_SIGNATURE, hash).value())));
}

}  // namespace
