#include <gmock/gmock.h>

#include <cstring>

#include "support/card_test.h"

namespace {

constexpr size_t kReadOnlyOffset = 22;  // of the file-system card's CardProperties record
constexpr uint16_t kNetReadOnly = 0x03 << 8;

const Bytes kUserPin = ascii("24681357");

Bytes le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

DWORD sizeOf(const Bytes& bytes) {
    return static_cast<DWORD>(bytes.size());
}

uint32_t le32At(const Bytes& bytes, size_t offset) {
    return bytes.at(offset) | bytes.at(offset + 1) << 8 | bytes.at(offset + 2) << 16 |
           uint32_t{bytes.at(offset + 3)} << 24;
}

bool cardSaysReadOnly(const sim::CardImage& card) {
    if (card.chip.kind == sim::CardKind::Net) return card.net.properties.at(kNetReadOnly).at(0) != 0;
    return card.files.at(sim::ef::kCardProperties).content.at(kReadOnlyOffset) != 0;
}

// A plus card and the .NET card keep a flag; the others count a PIN that was never initialised as one to change.
bool mustChangeOnCard(const sim::CardImage& card, sim::Role role) {
    if (card.chip.kind == sim::CardKind::Net || card.chip.isPlus()) return card.pins.at(role).mustChange;
    return card.files.at(sim::ef::kPinInfo).content.at((role - 1) * 13) == 0;
}

class PropertyChanges : public EachCard<> {
protected:
    void SetUp() override { bind(variant()); }

    bool net() const { return variant().kind == sim::CardKind::Net; }

    void loginAdmin() { ASSERT_EQ(provider->login(ROLE_ADMIN, sim::initialPin(sim::kAdministrator)).code, kOk); }

    // Read through a context of its own, which has nothing of this one's in its memory.
    Bytes readFresh(const wchar_t* name, DWORD flags = 0) { return anotherContext()->getProperty(name, flags).value(); }

    // The card as it was before a refused change.
    void expectUnchanged(const sim::CardImage& before) const {
        EXPECT_EQ(sim::differences(before, reader->card()), "");
    }
};

TEST_P(PropertyChanges, ReadOnlyModeIsKeptOnTheCard) {
    loginAdmin();
    ASSERT_EQ(provider->setProperty(L"Read Only Mode", le32(1)), kOk);
    EXPECT_TRUE(cardSaysReadOnly(reader->card()));
    EXPECT_EQ(readFresh(L"Read Only Mode"), le32(1));
    EXPECT_EQ(readFresh(L"Supports Windows x.509 Enrollment"), le32(0));

    ASSERT_EQ(provider->setProperty(L"Read Only Mode", le32(0)), kOk);
    EXPECT_FALSE(cardSaysReadOnly(reader->card()));
    EXPECT_EQ(readFresh(L"Read Only Mode"), le32(0));

    const sim::CardImage before = reader->card();
    for (const Bytes& wrongSize : {Bytes{1}, Bytes{1, 0, 0}, le32(1) + Bytes{0}}) {
        EXPECT_EQ(provider->setProperty(L"Read Only Mode", wrongSize), SCARD_E_INVALID_PARAMETER);
    }
    expectUnchanged(before);
}

TEST_P(PropertyChanges, TheCardIdentifierIsTheAdministratorsToChange) {
    const Bytes id = countingBytes(16, 0x40);
    EXPECT_EQ(provider->setProperty(L"Card Identifier", id), SCARD_W_SECURITY_VIOLATION);
    loginAdmin();
    const sim::CardImage before = reader->card();
    EXPECT_EQ(provider->setProperty(L"Card Identifier", Bytes(15, 1)), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->setProperty(L"Card Identifier", id, 1), SCARD_E_INVALID_PARAMETER);
    expectUnchanged(before);

    ASSERT_EQ(provider->setProperty(L"Card Identifier", id), kOk);
    EXPECT_EQ(readFresh(L"Card Identifier"), id);
    EXPECT_EQ(provider->getProperty(L"Card Identifier").value(), id);
}

TEST_P(PropertyChanges, ChangePinFirstSetsTheRolesFlag) {
    loginAdmin();
    ASSERT_EQ(provider->login(ROLE_USER, kUserPin).code, kOk);
    ASSERT_EQ(provider->setProperty(L"Change PIN First", le32(1), ROLE_USER), kOk);
    EXPECT_TRUE(mustChangeOnCard(reader->card(), sim::kUser));
    EXPECT_EQ(readFresh(L"Change PIN First", ROLE_USER), le32(1));
    ASSERT_EQ(provider->setProperty(L"Change PIN First", le32(0), ROLE_USER), kOk);
    EXPECT_FALSE(mustChangeOnCard(reader->card(), sim::kUser));

    const sim::CardImage before = reader->card();
    EXPECT_EQ(provider->setProperty(L"Change PIN First", Bytes{1}, ROLE_USER), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->setProperty(L"Change PIN First", le32(1), 0), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->setProperty(L"Change PIN First", le32(1), 8), SCARD_E_INVALID_PARAMETER);
    expectUnchanged(before);
}

TEST_P(PropertyChanges, PinInformationIsWrittenForTheRoleAlone) {
    Bytes info = provider->getProperty(L"PIN Information", ROLE_USER).value();
    ASSERT_EQ(info.size(), 36U);
    EXPECT_EQ(provider->setProperty(L"PIN Information", info, ROLE_USER), SCARD_W_SECURITY_VIOLATION);
    loginAdmin();
    const sim::CardImage before = reader->card();
    Bytes wrongVersion = info;
    wrongVersion[0] = 5;
    EXPECT_EQ(provider->setProperty(L"PIN Information", wrongVersion, ROLE_USER), ERROR_REVISION_MISMATCH);
    EXPECT_EQ(provider->setProperty(L"PIN Information", Bytes(info.begin(), info.end() - 1), ROLE_USER),
              SCARD_E_INVALID_PARAMETER);
    Bytes hugeType = info;
    hugeType[5] = 1;  // a type of 256 fits no byte of the card's record
    EXPECT_EQ(provider->setProperty(L"PIN Information", hugeType, ROLE_USER), SCARD_E_INVALID_PARAMETER);
    expectUnchanged(before);

    const Bytes administrator = provider->getProperty(L"PIN Information", ROLE_ADMIN).value();
    info[8] = 3;   // purpose: the digital-signature PIN
    info[24] = 2;  // cache type: none
    ASSERT_EQ(provider->setProperty(L"PIN Information", info, ROLE_USER), kOk);
    const Bytes written = readFresh(L"PIN Information", ROLE_USER);
    EXPECT_EQ(le32At(written, 8), 3U);
    EXPECT_EQ(le32At(written, 24), 2U);
    EXPECT_EQ(readFresh(L"PIN Information", ROLE_ADMIN), administrator);
}

TEST_P(PropertyChanges, PinPolicyReachesTheCardsOwnRules) {
    loginAdmin();
    const sim::CardImage before = reader->card();
    // Tries, lengths, character classes, complexities, adjacent, history, unblock, single sign-on, one of each,
    // mandatory classes, sequence and adjacent runs; then on the file-system card the validity and warning days.
    const Bytes policy = {10, 6, 12, 0x07, 3, 4, 1, 2, 1, 0, 0, 0x01, 5, 3};
    const Bytes withPeriods = policy + Bytes{0x00, 0x5A, 7};
    EXPECT_EQ(provider->setProperty(L"PIN Policy", Bytes(policy.begin(), policy.end() - 1), ROLE_USER),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->setProperty(L"PIN Policy", withPeriods + Bytes{0}, ROLE_USER), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->setProperty(L"PIN Policy", policy, 0), SCARD_E_INVALID_PARAMETER);
    expectUnchanged(before);

    ASSERT_EQ(provider->setProperty(L"PIN Policy", net() ? policy : withPeriods, ROLE_USER), kOk);
    const sim::PinPolicy enforced = reader->card().pins.at(sim::kUser).policy;
    const bool enforcedByApplet = net() || reader->card().chip.isPlus();
    if (enforcedByApplet) {
        EXPECT_EQ(enforced.mostTries, 10);
        EXPECT_EQ(enforced.minLength, 6);
        EXPECT_EQ(enforced.maxLength, 12);
        EXPECT_EQ(enforced.maxRepeatedCharacters, 3);
        EXPECT_EQ(enforced.maxOccurrences, 4);
        EXPECT_EQ(enforced.historySize, 2);
        EXPECT_EQ(enforced.mandatoryClasses, 0x01);
        EXPECT_EQ(enforced.maxSequence, 5);
        EXPECT_EQ(enforced.maxAdjacent, 3);
    }
    EXPECT_EQ(readFresh(L"PIN Policy", ROLE_USER), net() ? policy : withPeriods);
}

TEST_P(PropertyChanges, PinCheckNamesTheFirstRuleThatThePinBreaks) {
    // The card's policy asks for 4 to 16 characters.
    EXPECT_EQ(provider->setProperty(L"PIN Check", ascii("135"), ROLE_USER), 0xFFFF0001);
    EXPECT_EQ(provider->setProperty(L"PIN Check", ascii("13572468135724681"), ROLE_USER), 0xFFFF0002);
    EXPECT_EQ(provider->setProperty(L"PIN Check", ascii("13572468"), ROLE_USER), kOk);
    EXPECT_EQ(provider->setProperty(L"PIN Check", ascii("1357"), 9), SCARD_E_INVALID_PARAMETER);
}

TEST_P(PropertyChanges, PinToProcessTakesAPinIdentifier) {
    for (const Bytes& refused : {Bytes{}, Bytes{8}, Bytes{0xFF}}) {
        EXPECT_EQ(provider->setProperty(L"PIN to Process", refused), SCARD_E_INVALID_PARAMETER);
    }
    EXPECT_EQ(provider->setProperty(L"PIN to Process", {0}), kOk);
    // The next version-4 login of "user" goes to the role named, and the choice is used up.
    const sim::Role role = reader->card().pins.contains(sim::kSignatureRole) ? sim::kSignatureRole : sim::kUser;
    ASSERT_EQ(provider->setProperty(L"PIN to Process", {role}), kOk);
    std::wstring user = L"user";
    Bytes pin = sim::initialPin(role);
    DWORD attempts = 0;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardAuthenticatePin, user.data(), pin.data(), sizeOf(pin), &attempts), kOk);
    EXPECT_TRUE(reader->status().verified.contains(role));
    EXPECT_FALSE(reader->status().verified.contains(role == sim::kUser ? sim::kAdministrator : sim::kUser));
}

TEST_P(PropertyChanges, TheContextKeepsItsWindowAndPinContextString) {
    const HWND desktop = GetDesktopWindow();
    Bytes window(8);
    std::memcpy(window.data(), &desktop, sizeof desktop);
    ASSERT_EQ(provider->setProperty(L"Parent Window", window), kOk);
    EXPECT_EQ(provider->getProperty(L"Parent Window").value(), window);
    const Bytes bogus = {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0};
    EXPECT_EQ(provider->setProperty(L"Parent Window", bogus), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(provider->setProperty(L"Parent Window", Bytes(4)), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->getProperty(L"Parent Window").value(), window);

    const Bytes text = {'S', 0, 'i', 0, 'g', 0, 'n', 0, 0, 0};
    ASSERT_EQ(provider->setProperty(L"PIN Context String", text), kOk);
    EXPECT_EQ(provider->getProperty(L"PIN Context String").value(), text);
    ASSERT_EQ(provider->setProperty(L"PIN Context String", {}), kOk);
    EXPECT_EQ(provider->getProperty(L"PIN Context String").value(), Bytes{});
}

TEST_P(PropertyChanges, WhatTheCardCannotChangeIsRefused) {
    EXPECT_EQ(provider->setProperty(L"Cache Mode", le32(1)), SCARD_W_SECURITY_VIOLATION);
    EXPECT_EQ(provider->setProperty(L"PIN Strength Verify", le32(1), ROLE_USER), SCARD_W_SECURITY_VIOLATION);
    loginAdmin();
    EXPECT_EQ(provider->setProperty(L"Cache Mode", le32(1)), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(provider->setProperty(L"Cache Mode", le32(4)), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->setProperty(L"Supports Windows x.509 Enrollment", le32(0)), SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(provider->setProperty(L"PIN Strength Verify", le32(2), ROLE_USER), kOk);
    EXPECT_EQ(provider->setProperty(L"PIN Strength Verify", le32(4), ROLE_USER), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->setProperty(L"No Such Property", le32(0)), SCARD_E_INVALID_PARAMETER);
    if (!net()) {
        EXPECT_EQ(provider->setProperty(L"Card Serial Number", Bytes(12)), SCARD_E_UNSUPPORTED_FEATURE);
        EXPECT_EQ(provider->setProperty(L"Card Zap Data", {0}), SCARD_E_UNSUPPORTED_FEATURE);
        EXPECT_EQ(provider->setProperty(L"Card Data Everyone", {1}), SCARD_E_INVALID_PARAMETER);
    }
}

INSTANTIATE_TEST_SUITE_P(, PropertyChanges, testing::Values("plus", "plus-sm", "cc", "virtual", "net"), cardTestName);

// What the .NET card keeps for its callers, it hands back to any context, and keeps when the context is gone.
class NetCardData : public CardTest {
protected:
    void SetUp() override {
        bind(sim::Variant::net());
        ASSERT_EQ(provider->login(ROLE_ADMIN, sim::initialPin(sim::kAdministrator)).code, kOk);
    }
};

TEST_F(NetCardData, StoredPropertiesAreReadBackByAnotherContext) {
    const struct {
        const wchar_t* name;
        uint8_t id;
        DWORD flags;
        Bytes value;
    } cases[] = {
        {L"Card Data Everyone", 0xA0, 0, {1, 2, 3}},
        {L"Card Data Everyone", 0xA0, 1, countingBytes(40)},
        {L"Card Cache", 0xFC, 0, {9}},
        {L"Unblock FP Synchro", 0xF9, 2, {4, 5}},
        {L"Card Serial Number", 0x06, 0, countingBytes(12, 0x30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
        ASSERT_EQ(provider->setProperty(c.name, c.value, c.flags), kOk);
        EXPECT_EQ(reader->card().net.properties.at(static_cast<uint16_t>(c.id << 8 | c.flags)), c.value);
        EXPECT_EQ(anotherContext()->getProperty(c.name, c.flags).value(), c.value);
    }
    EXPECT_EQ(provider->setProperty(L"Card Serial Number", Bytes(11)), SCARD_E_INVALID_PARAMETER);
    // An answer longer than the buffer is no answer.
    EXPECT_EQ(provider->getProperty(L"Card Data Everyone", 1, 39).code, SCARD_E_INSUFFICIENT_BUFFER);
    ASSERT_EQ(provider->setProperty(L"Import Allowed", {0}), kOk);
    EXPECT_EQ(anotherContext()->getProperty(L"Import Allowed").value(), le32(0));
}

// Windows learns from this property what its last change of a PIN came to.
TEST(LastError, AChangeRefusedForItsArgumentsReadsAsAWrongPin) {
    const auto reader = sim::plugReader(sim::Variant::plus());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    Bytes pin = kUserPin;
    DWORD attempts = 0;
    ASSERT_EQ(provider.call(&CARD_DATA::pfnCardChangeAuthenticatorEx, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, pin.data(),
                            sizeOf(pin), 9, pin.data(), sizeOf(pin), 0, &attempts),
              SCARD_E_INVALID_PARAMETER);
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(provider.getProperty(L"Card Last Error", 2).value(), le32(SCARD_E_INVALID_CHV));
    }
}

}  // namespace
