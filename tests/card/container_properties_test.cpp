/*
 * Reads and sets the properties of key containers, and reads those of algorithms, on simulated
 * cards. The fixture logs the user in and generates one key in container 0, so that container is
 * the filled one and the next ones are empty. Expected values come from the card's own records,
 * not from the provider. Where a change must have reached the card, a second context reads it
 * back.
 */
#include <gmock/gmock.h>

#include "card/rsa_keys.h"
#include "support/card_test.h"

namespace {

constexpr size_t kContainerRecordSize = 11;  // of the file-system card's containers information
constexpr size_t kRecordRole = 1;
constexpr size_t kRecordAssociatedEcdhKey = 10;

// The layout of a DWORD in the buffers of the calls, lowest byte first: 192 becomes C0 00 00 00.
Bytes le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

DWORD sizeOf(const Bytes& bytes) {
    return static_cast<DWORD>(bytes.size());
}

// The role that the card's own records give the container.
sim::Role roleOnCard(const sim::CardImage& card, BYTE index) {
    // A Net card keeps the role with the key, so the container must hold an exchange key or there
    // is nothing to dereference.
    if (card.chip.kind == sim::CardKind::Net) return card.containerKey(index, sim::KeySpec::RsaExchange)->role;
    // Other cards keep a byte in the container's record with one bit for a role. For container 2
    // it is at 2 * 11 + 1 = 23, and role 3 is stored as 1 << 2 = 4.
    const uint8_t bit = card.files.at(sim::ef::kContainersInfo).content.at(index * kContainerRecordSize + kRecordRole);
    for (sim::Role role = sim::kUser; role <= sim::kLastRole; ++role) {
        if (bit == 1U << (role - 1)) return role;
    }
    // Reached when the byte is zero or has several bits set, since the loop compares the whole
    // byte with a single bit.
    return 0;
}

// The value is the whole buffer, not cut to the length, so a test can also see bytes that the call
// left alone.
struct Read {
    Code code;
    DWORD length = 0;
    Bytes value;
};

class ContainerProperties : public EachCard<> {
protected:
    void SetUp() override {
        bind(variant());
        // The login stays in force for the test bodies, and setting a property depends on it.
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        ASSERT_EQ(provider->generateKey(0, AT_KEYEXCHANGE, 2048), kOk);
    }

    bool net() const { return variant().kind == sim::CardKind::Net; }

    Read get(BYTE index, const wchar_t* name, size_t room) {
        Read read;
        // The filler shows whether a refused call wrote anything: after a failure the buffer must
        // still be all 0xCC.
        read.value.assign(room, 0xCC);
        read.code = provider->call(&CARD_DATA::pfnCardGetContainerProperty, index, name, read.value.data(),
                                   sizeOf(read.value), &read.length, 0);
        return read;
    }

    Code set(BYTE index, const wchar_t* name, Bytes value) {
        return provider->call(&CARD_DATA::pfnCardSetContainerProperty, index, name, value.data(), sizeOf(value), 0);
    }
};

TEST_P(ContainerProperties, PinIdentifierIsTheRoleOfTheCardsRecord) {
    for (const wchar_t* name : {L"PIN Identifier", L"PIN Identifier Extended"}) {
        const Read read = get(0, name, 4);
        EXPECT_EQ(read.code, kOk);
        EXPECT_EQ(read.length, 4U);
        EXPECT_EQ(read.value, le32(roleOnCard(reader->card(), 0)));
        // One byte less than the DWORD needs. The call must fail without writing a part of the
        // value.
        const Read tooShort = get(0, name, 3);
        EXPECT_EQ(tooShort.code, SCARD_E_INSUFFICIENT_BUFFER);
        EXPECT_EQ(tooShort.value, Bytes(3, 0xCC));
    }
    // Container 1 is within the card's range but empty, whereas maxContainers is the first index
    // beyond the range; the two give different errors.
    EXPECT_EQ(get(1, L"PIN Identifier", 4).code, SCARD_E_NO_KEY_CONTAINER);
    EXPECT_EQ(get(variant().maxContainers, L"PIN Identifier", 4).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(get(0, L"No Such Property", 4).code, SCARD_E_INVALID_PARAMETER);
    // A size query is not offered.
    DWORD length = 0;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetContainerProperty, 0, L"PIN Identifier", nullptr, 0, &length, 0),
              SCARD_E_INVALID_PARAMETER);
    // Large enough for the value, so the next call can only be refused for its last argument, 1.
    Bytes room(4);
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetContainerProperty, 0, L"PIN Identifier", room.data(), 4, &length, 1),
              SCARD_E_INVALID_PARAMETER);
}

TEST_P(ContainerProperties, ContainerInfoHandsOutThePublicKey) {
    const Read tooShort = get(0, L"Container Info", sizeof(CONTAINER_INFO) - 1);
    EXPECT_EQ(tooShort.code, SCARD_E_INSUFFICIENT_BUFFER);
    // Although the call fails, it reports the size that would have been enough.
    EXPECT_EQ(tooShort.length, sizeof(CONTAINER_INFO));

    CONTAINER_INFO info = {};
    DWORD length = 0;
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardGetContainerProperty, 0, L"Container Info",
                             reinterpret_cast<BYTE*>(&info), DWORD{sizeof info}, &length, 0),
              kOk);
    EXPECT_EQ(length, sizeof info);
    EXPECT_EQ(info.dwVersion, CONTAINER_INFO_CURRENT_VERSION);
    // The fixture generated an exchange key only, so there is no signature key to hand out.
    EXPECT_EQ(info.cbSigPublicKey, 0U);
    const PublicKey key = keyOfPublicBlob(provider->take(info.pbKeyExPublicKey, info.cbKeyExPublicKey));
    ASSERT_NE(key, nullptr);
    // The modulus is compared with the one the card holds, which shows that the key handed out
    // belongs to this container.
    EXPECT_EQ(modulusOf(key.get()), reader->card().containerKey(0, sim::KeySpec::RsaExchange)->publicValue());
    EXPECT_EQ(get(2, L"Container Info", sizeof info).code, SCARD_E_NO_KEY_CONTAINER);
}

TEST_P(ContainerProperties, ThePinOfAContainerChangesOnPlusCardsOnly) {
    const sim::CardImage before = reader->card();
    // Each of these requests has one thing wrong: the role, the size of the value, an empty
    // container or the name. The errors are the same on all the cards, even on those that cannot
    // change the PIN at all, and the card must stay as it was.
    EXPECT_EQ(set(0, L"PIN Identifier", le32(0)), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(set(0, L"PIN Identifier", le32(2)), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(set(0, L"PIN Identifier", le32(8)), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(set(0, L"PIN Identifier", Bytes{3}), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(set(1, L"PIN Identifier", le32(3)), SCARD_E_NO_KEY_CONTAINER);
    EXPECT_EQ(set(0, L"No Such Property", le32(3)), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(sim::differences(before, reader->card()), "");

    const bool changes = net() || reader->card().chip.isPlus();
    const Code result = set(0, L"PIN Identifier", le32(3));
    // On the remaining cards even a correct request is refused, and with another error than the
    // bad ones above.
    if (!changes) {
        EXPECT_EQ(result, SCARD_E_UNSUPPORTED_FEATURE);
        return;
    }
    ASSERT_EQ(result, kOk);
    EXPECT_EQ(roleOnCard(reader->card(), 0), sim::kSignatureRole);
    Bytes room(4);
    DWORD length = 0;
    // A context that did not make the change has to find the new role, so it cannot be something
    // that only the first provider remembers.
    EXPECT_EQ(anotherContext()->call(&CARD_DATA::pfnCardGetContainerProperty, 0, L"PIN Identifier", room.data(),
                                     sizeOf(room), &length, 0),
              kOk);
    EXPECT_EQ(room, le32(3));
}

TEST_P(ContainerProperties, OnBoardGenerationIsWhatTheCardRecords) {
    const sim::CardImage card = reader->card();
    const sim::Key* key = card.containerKey(0, sim::KeySpec::RsaExchange);
    ASSERT_NE(key, nullptr);
    // The property is eight bytes, two little-endian words. The first repeats what the card
    // recorded for the exchange key, 1 if it was generated on the card; the second is 0.
    EXPECT_EQ(provider->getProperty(L"Container OBKG", 0).value(), le32(key->generatedOnCard) + le32(0));
    EXPECT_EQ(provider->getProperty(L"Container OBKG", variant().maxContainers).code, SCARD_E_INVALID_PARAMETER);
}

// The association that a caller sets is the card's: it is in the container's record, and another context reads it.
TEST_P(ContainerProperties, AnAssociatedEcdhKeyIsKeptOnTheCard) {
    if (net()) {
        EXPECT_EQ(set(0, L"Associated ECDH Key", {1}), SCARD_E_INVALID_PARAMETER);
        return;
    }
    ASSERT_EQ(set(0, L"Associated ECDH Key", {1}), kOk);
    // This offset into the file works because the container is 0. The record of another container
    // starts at its index times kContainerRecordSize.
    EXPECT_EQ(reader->card().files.at(sim::ef::kContainersInfo).content.at(kRecordAssociatedEcdhKey), 1);
    Bytes room(1);
    DWORD length = 0;
    EXPECT_EQ(anotherContext()->call(&CARD_DATA::pfnCardGetContainerProperty, 0, L"Associated ECDH Key", room.data(),
                                     sizeOf(room), &length, 0),
              kOk);
    EXPECT_EQ(room, Bytes{1});
}

TEST_P(ContainerProperties, ChangesWantSomebodyLoggedIn) {
    ASSERT_EQ(provider->logout(), kOk);
    // The same kind of request that reaches the card in the other tests is stopped here because
    // nobody is logged in.
    EXPECT_EQ(set(0, L"PIN Identifier", le32(1)), SCARD_W_SECURITY_VIOLATION);
}

INSTANTIATE_TEST_SUITE_P(, ContainerProperties, testing::Values("plus", "plus-sm", "cc", "virtual", "net"),
                         cardTestName);

struct Sizes {
    Code code;
    DWORD length = 0;
    Bytes value;
};

// The defaults make a good request, so a test can spoil one argument and leave the rest alone.
Sizes algorithmSizes(Provider& provider, const wchar_t* algorithm, size_t room, const wchar_t* name = L"Key Sizes",
                     DWORD flags = 0) {
    Sizes sizes;
    sizes.value.assign(room, 0xCC);
    sizes.code = provider.call(&CARD_DATA::pfnCardGetAlgorithmProperty, algorithm, name, sizes.value.data(),
                               sizeOf(sizes.value), &sizes.length, flags);
    return sizes;
}

TEST(AlgorithmProperties, TheSymmetricKeySizes) {
    const auto reader = sim::plugReader(sim::Variant::plus());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    // Five words of four bytes: version, minimum, default, maximum and step, in bits. AES goes
    // from 128 to 256 in steps of 64, which gives 128, 192 and 256. The 3DES rows have a single
    // size and so a step of 0.
    const struct {
        const wchar_t* algorithm;
        Bytes sizes;
    } cases[] = {
        {L"3DES", le32(1) + le32(192) + le32(192) + le32(192) + le32(0)},
        {L"3DES_112", le32(1) + le32(128) + le32(128) + le32(128) + le32(0)},
        {L"AES", le32(1) + le32(128) + le32(128) + le32(256) + le32(64)},
    };
    for (const auto& c : cases) {
        const Sizes sizes = algorithmSizes(provider, c.algorithm, 20);
        EXPECT_EQ(sizes.code, kOk);
        EXPECT_EQ(sizes.length, 20U);
        EXPECT_EQ(sizes.value, c.sizes);
        // Sixteen bytes would hold four of the five words, yet nothing may be written.
        const Sizes tooShort = algorithmSizes(provider, c.algorithm, 16);
        // A Win32 error code, unlike the SCARD_E_INSUFFICIENT_BUFFER that container properties
        // return for a short buffer.
        EXPECT_EQ(tooShort.code, ERROR_INSUFFICIENT_BUFFER);
        EXPECT_EQ(tooShort.value, Bytes(16, 0xCC));
    }
    EXPECT_EQ(algorithmSizes(provider, L"DES", 20).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(algorithmSizes(provider, L"AES", 20, L"Block Length").code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(algorithmSizes(provider, L"AES", 20, L"Key Sizes", 1).code, SCARD_E_INVALID_PARAMETER);
    // No room at all is an invalid parameter, not a buffer that is too short.
    EXPECT_EQ(algorithmSizes(provider, L"AES", 0).code, SCARD_E_INVALID_PARAMETER);
}

}  // namespace
