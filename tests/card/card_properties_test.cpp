#include <gmock/gmock.h>

#include <functional>

#include "support/card_test.h"

namespace {

constexpr uint8_t kUntouched = 0xCC;

Bytes le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

uint8_t bitOf(sim::Role role) {
    return static_cast<uint8_t>(1U << (role - 1));
}

bool isNet(const sim::CardImage& card) {
    return card.chip.kind == sim::CardKind::Net;
}

// The role's PIN information as the card keeps it: type, purpose, permissions, cache type and information, flags.
Bytes pinRecord(const sim::CardImage& card, sim::Role role) {
    if (isNet(card)) return card.net.properties.at(static_cast<uint16_t>(0x07 << 8 | bitOf(role)));
    const Bytes& file = card.files.at(sim::ef::kPinInfo).content;
    const auto record = file.begin() + (role - 1) * 13;
    return {record + 1, record + 13};
}

uint32_t le32At(const Bytes& bytes, size_t offset) {
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | uint32_t{bytes[offset + 3]} << 24;
}

// What Windows is to be told of the role's PIN on a reader without a pin pad.
Bytes expectedPinInfo(const sim::CardImage& card, sim::Role role) {
    const Bytes record = pinRecord(card, role);
    uint32_t type = record[0];
    if (role != sim::kAdministrator && type == 1) type = 0;  // the reader has no pin pad
    const uint32_t permissions = record[2];
    return le32(6) + le32(type) + le32(record[1]) + le32((permissions << 1) & (1U << role)) +
           le32((permissions & ~uint32_t{bitOf(role)}) << 1) + le32(6) + le32(record[3]) + le32(le32At(record, 4)) +
           le32(le32At(record, 8));
}

// The policy of the role as the card enforces it, in the order of the answer.
Bytes expectedPolicy(const sim::PinPolicy& p, bool honoursSso) {
    return {p.mostTries,
            p.minLength,
            p.maxLength,
            p.classes,
            p.maxRepeatedCharacters,
            p.maxOccurrences,
            p.adjacentAllowed,
            p.historySize,
            p.unblockable,
            static_cast<uint8_t>(honoursSso && p.singleSignOn),
            p.oneOfEachClass,
            p.mandatoryClasses,
            p.maxSequence,
            p.maxAdjacent};
}

Bytes cardId(const sim::CardImage& card) {
    return card.file("", "cardid").value();
}

// UTF-16 strings each with its NUL, and one more NUL.
Bytes multiString(std::initializer_list<std::wstring_view> names) {
    Bytes bytes;
    for (const std::wstring_view name : names) {
        for (const wchar_t c : name) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), 0});
        bytes.insert(bytes.end(), {0, 0});
    }
    return bytes + Bytes{0, 0};
}

struct Read {
    Code code;
    DWORD length = 0;
    Bytes buffer;
};

class CardProperties : public EachCard<> {
protected:
    void SetUp() override { bind(variant()); }

    Read read(const wchar_t* name, DWORD flags, std::optional<size_t> room) {
        Read result;
        result.length = 0xFFFFFFFF;
        // One byte more than the caller offers shows a write beyond the end.
        result.buffer.assign(room.value_or(0) + 1, kUntouched);
        result.code = provider->call(&CARD_DATA::pfnCardGetProperty, name, room ? result.buffer.data() : nullptr,
                                     static_cast<DWORD>(room.value_or(0)), &result.length, flags);
        EXPECT_EQ(result.buffer.back(), kUntouched) << "written beyond the buffer";
        result.buffer.pop_back();
        return result;
    }

    // No buffer asks for the length, too short a one is left alone, and one of the right size gets the value.
    void expectReads(const wchar_t* name, DWORD flags, const Bytes& expected, bool lengthQuery = true) {
        SCOPED_TRACE(testing::Message() << "flags " << flags);
        if (lengthQuery) {
            const Read query = read(name, flags, std::nullopt);
            EXPECT_EQ(query.code, kOk);
            EXPECT_EQ(query.length, expected.size());
        }
        if (!expected.empty()) {
            const Read tooShort = read(name, flags, expected.size() - 1);
            EXPECT_EQ(tooShort.code, SCARD_E_INSUFFICIENT_BUFFER);
            EXPECT_EQ(tooShort.length, expected.size());
            EXPECT_EQ(tooShort.buffer, Bytes(expected.size() - 1, kUntouched));
        }
        const Read right = read(name, flags, expected.size());
        EXPECT_EQ(right.code, kOk);
        EXPECT_EQ(right.length, expected.size());
        EXPECT_EQ(right.buffer, expected);
    }

    sim::CardImage card() const { return reader->card(); }
    bool net() const { return variant().kind == sim::CardKind::Net; }
};

struct FixedCase {
    const wchar_t* name;
    DWORD flags;
    std::function<Bytes(const sim::CardImage&, const sim::Variant&)> expected;
};

const FixedCase kFixedCases[] = {
    {L"Card Identifier", 0, [](const auto& card, const auto&) { return cardId(card); }},
    {L"Card Serial Number", 0,
     [](const auto& card, const auto&) {
         const Bytes id = cardId(card);
         return Bytes(id.begin() + 4, id.end());
     }},
    {L"Free Space", 0,
     [](const auto& card, const auto& variant) {
         const uint32_t containers = isNet(card) ? 15 : variant.maxContainers;
         return le32(1) + le32(card.freeMemory) + le32(containers) + le32(containers);
     }},
    {L"Read Only Mode", 0, [](const auto&, const auto&) { return le32(0); }},
    {L"Capabilities", 0, [](const auto&, const auto&) { return le32(1) + le32(0) + le32(1); }},
    {L"Cache Mode", 0, [](const auto&, const auto&) { return le32(1); }},
    {L"Supports Windows x.509 Enrollment", 0, [](const auto&, const auto&) { return le32(1); }},
    {L"Authenticated State", 0, [](const auto&, const auto&) { return le32(1); }},
    {L"Key Import Support", 0, [](const auto&, const auto&) { return le32(15); }},
    {L"Card PKI Off", 0, [](const auto&, const auto&) { return Bytes{0}; }},
    {L"Import Allowed", 0, [](const auto&, const auto&) { return le32(1); }},
    {L"Card Free Memory", 0, [](const auto& card, const auto&) { return le32(card.freeMemory); }},
    {L"PIN Try Counter", 1, [](const auto& card, const auto&) { return le32(card.pins.at(sim::kUser).triesLeft); }},
    {L"Change PIN First", 1, [](const auto&, const auto&) { return le32(0); }},
    {L"PIN Strength Verify", 2, [](const auto&, const auto&) { return le32(1); }},
    // A plus card and the .NET card take a session PIN in the user's place.
    {L"PIN Strength Verify", 1,
     [](const auto& card, const auto&) { return le32(isNet(card) || card.chip.isPlus() ? 3 : 1); }},
    {L"Chaining Modes", 0, [](const auto&, const auto&) { return multiString({L"ChainingModeCBC"}); }},
    // The .NET card answers one set whatever is asked, less the OAEP that its keys cannot decipher; the other has
    // PKCS #1 alone for these flags.
    {L"Padding Schemes", 1, [](const auto& card, const auto&) { return le32(isNet(card) ? 0x02 : 1); }},
    {L"PIN Information Extended", 1,
     [](const auto& card, const auto&) { return expectedPinInfo(card, sim::kUser) + le32(0x00010001); }},
};

TEST_P(CardProperties, FixedSizeAnswersMatchTheCard) {
    for (const FixedCase& c : kFixedCases) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
        expectReads(c.name, c.flags, c.expected(card(), variant()));
    }
}

TEST_P(CardProperties, PinInformationOfEveryRole) {
    const sim::CardImage image = card();
    for (const auto& [role, pin] : image.pins) {
        SCOPED_TRACE(testing::Message() << "role " << int(role));
        // A caller must offer room for the record: this property has no size query.
        EXPECT_EQ(read(L"PIN Information", role, std::nullopt).code, SCARD_E_INVALID_PARAMETER);
        expectReads(L"PIN Information", role, expectedPinInfo(image, role), false);
    }
    for (const DWORD pinId : {0U, 8U}) EXPECT_EQ(read(L"PIN Information", pinId, 36).code, SCARD_E_INVALID_PARAMETER);
}

TEST_P(CardProperties, PinPolicyOfEveryRoleThatHasOne) {
    const sim::CardImage image = card();
    // Single sign-on counts only on the plus cards that can keep to it.
    const bool honoursSso = image.chip.isPlus() && !image.chip.isMobile;
    for (const auto& [role, pin] : image.pins) {
        if (role == sim::kAdministrator) continue;
        SCOPED_TRACE(testing::Message() << "role " << int(role));
        const Bytes policy = expectedPolicy(pin.policy, honoursSso);
        if (net()) {
            expectReads(L"PIN Policy", role, policy);
            continue;
        }
        // The validity period and the warning days follow, which this card has as zeros. A caller who offers 16
        // bytes exactly gets the answer without the warning days.
        const Bytes full = policy + Bytes{0, 0, 0};
        EXPECT_EQ(read(L"PIN Policy", role, std::nullopt).length, 17U);
        const Read tooShort = read(L"PIN Policy", role, 15);
        EXPECT_EQ(tooShort.code, SCARD_E_INSUFFICIENT_BUFFER);
        EXPECT_EQ(tooShort.buffer, Bytes(15, kUntouched));
        const Read sixteen = read(L"PIN Policy", role, 16);
        EXPECT_EQ(sixteen.code, kOk);
        EXPECT_EQ(sixteen.length, 16U);
        EXPECT_EQ(sixteen.buffer, Bytes(full.begin(), full.begin() + 16));
        const Read right = read(L"PIN Policy", role, 17);
        EXPECT_EQ(right.code, kOk);
        EXPECT_EQ(right.buffer, full);
    }
}

// The same sizes as CardQueryKeySizes gives, which the crypto policy may narrow.
TEST_P(CardProperties, KeySizesAreThoseOfTheKeySpec) {
    for (const DWORD keySpec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        CARD_KEY_SIZES sizes = {.dwVersion = CARD_KEY_SIZES_CURRENT_VERSION};
        ASSERT_EQ(provider->call(&CARD_DATA::pfnCardQueryKeySizes, keySpec, 0, &sizes), kOk);
        EXPECT_GE(sizes.dwMaximumBitlen, 2048U);
        expectReads(L"Key Sizes", keySpec,
                    le32(1) + le32(sizes.dwMinimumBitlen) + le32(sizes.dwDefaultBitlen) + le32(sizes.dwMaximumBitlen) +
                        le32(sizes.dwIncrementalBitlen));
    }
}

TEST_P(CardProperties, AlgorithmsAreListedAsTheCardHasThem) {
    const Bytes expected = net() ? multiString({L"3DES", L"3DES_112", L"AES"}) : multiString({L"AES"});
    expectReads(L"Algorithms", 0, expected);
}

TEST_P(CardProperties, NamesThatTheCardDoesNotKnowAreRefused) {
    EXPECT_EQ(read(L"No Such Property", 0, 64).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(read(L"card identifier", 0, 64).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(read(L"PIN Strength Change", 1, 64).code, SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(read(L"PIN Strength Verify", 0, 64).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(read(L"Card Identifier", 1, 64).code, SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(read(L"Key Sizes", 9, 64).code, SCARD_E_INVALID_PARAMETER);
    const Code fileSystemOnly = net() ? kOk : Code{static_cast<DWORD>(SCARD_E_INVALID_PARAMETER)};
    EXPECT_EQ(read(L"Card Data Everyone", 0, 255).code, fileSystemOnly);
}

TEST(TouchSense, TheSensorGuardsTheKeysThatTheCardSays) {
    sim::Variant variant = sim::Variant::plus();
    const struct {
        bool signature;
        bool exchange;
    } cases[] = {{true, false}, {false, true}, {true, true}};
    for (const auto& c : cases) {
        variant.touchForSignatureKeys = c.signature;
        variant.touchForExchangeKeys = c.exchange;
        const auto reader = sim::plugReader(variant);
        Provider provider(*reader);
        ASSERT_EQ(provider.acquire(), kOk);
        EXPECT_EQ(provider.getProperty(L"Card Touch Sense Feature").value(), (Bytes{c.signature, c.exchange}));
    }
}

TEST(TouchSense, ACardWithoutSensorHasNoSuchFeature) {
    const auto plus = sim::plugReader(sim::Variant::plus());
    Provider provider(*plus);
    ASSERT_EQ(provider.acquire(), kOk);
    EXPECT_EQ(provider.getProperty(L"Card Touch Sense Feature").code, SCARD_E_UNSUPPORTED_FEATURE);
    // The thin-client card never asks for a touch.
    const auto thin = sim::plugReader(sim::Variant::virtualCard());
    Provider thinProvider(*thin);
    ASSERT_EQ(thinProvider.acquire(), kOk);
    EXPECT_EQ(thinProvider.getProperty(L"Card Touch Sense Feature").value(), (Bytes{0, 0}));
}

// The holder types the PIN on the reader, but the administrator's key comes from the host all the same.
TEST(PinPadReader, TheUsersPinIsExternalAndTheAdministratorsKeyStaysAsItIs) {
    const auto reader = sim::plugReader(sim::Variant::plus(), {.kind = sim::ReaderKind::PinPad});
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    const Bytes user = provider.getProperty(L"PIN Information", ROLE_USER).value();
    EXPECT_EQ(le32At(user, 4), 1U);
    const Bytes administrator = provider.getProperty(L"PIN Information", ROLE_ADMIN).value();
    EXPECT_EQ(le32At(administrator, 4), pinRecord(reader->card(), sim::kAdministrator)[0]);
}

// The methods of the .NET card's service that the card was asked for.
std::vector<uint16_t> netMethods(const sim::Reader& reader) {
    constexpr size_t kMethodOffset = 10;
    std::vector<uint16_t> methods;
    for (const sim::Command& command : reader.commands()) {
        const Bytes& request = command.data;
        if (request.size() >= kMethodOffset + 2 && request[0] == 0xD8 && request[1] == 0x00)
            methods.push_back(static_cast<uint16_t>(request[kMethodOffset] << 8 | request[kMethodOffset + 1]));
    }
    return methods;
}

// A later revision of the card puts more after some of its properties' values; the free space is a property too.
TEST(NetCardProperties, TakeTheValueFromALongerAnswerAndTheFreeSpaceFromItsProperty) {
    constexpr uint16_t kGetCardProperty = 0x8187;
    sim::CardImage image = sim::personalise(sim::Variant::net());
    image.chip.answers.propertyTail = hex("A5 5A");
    const auto reader = sim::plugReader(image);
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    EXPECT_EQ(provider.getProperty(L"Card Identifier").value(), cardId(reader->card()));
    EXPECT_EQ(provider.getProperty(L"Read Only Mode").value(), le32(0));
    // The card claims OAEP too, which its keys cannot decipher: the driver leaves it out.
    EXPECT_EQ(provider.getProperty(L"Padding Schemes", 1).value(), le32(0x02));
    EXPECT_EQ(provider.getProperty(L"PIN Policy", ROLE_USER).value(),
              expectedPolicy(reader->card().pins.at(sim::kUser).policy, false));

    reader->clearHistory();
    EXPECT_EQ(provider.getProperty(L"Free Space").value(),
              le32(1) + le32(reader->card().freeMemory) + le32(15) + le32(15));
    constexpr uint16_t kQueryFreeSpace = 0x00E5;
    EXPECT_THAT(netMethods(*reader), testing::Contains(kGetCardProperty));
    EXPECT_THAT(netMethods(*reader), testing::Not(testing::Contains(kQueryFreeSpace)));
}

INSTANTIATE_TEST_SUITE_P(, CardProperties, testing::Values("plus", "plus-sm", "cc", "virtual", "net"), cardTestName);

}  // namespace
