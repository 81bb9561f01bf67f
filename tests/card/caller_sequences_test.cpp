// The call sequences of Windows' own callers: the base provider's unblock, the key storage provider's key creation in
// a silent context, and the refusals that they must be able to tell apart.
#include <gmock/gmock.h>

#include <algorithm>

#include "card/pin_requests.h"
#include "card/rsa_keys.h"
#include "support/card_test.h"
#include "support/holder.h"

namespace {

const Bytes kNewPin = ascii("Qu1llonPin");

int paddingCalls = 0;
DWORD WINAPI countPadding(CARD_SIGNING_INFO*, DWORD, DWORD*, BYTE**) {
    ++paddingCalls;
    return SCARD_E_UNEXPECTED;
}

class UnblockAfterChallenge : public EachCard<> {
protected:
    void SetUp() override { bind(variant()); }

    Bytes adminKey() const { return sim::initialPin(sim::kAdministrator); }

    Bytes challenge(bool ex) {
        BYTE* data = nullptr;
        DWORD size = 0;
        const Code code = ex ? provider->call(&CARD_DATA::pfnCardGetChallengeEx, ROLE_ADMIN, &data, &size, 0)
                             : provider->call(&CARD_DATA::pfnCardGetChallenge, &data, &size);
        EXPECT_EQ(code, kOk);
        return provider->take(data, size);
    }

    // What the card saw from its challenge on: the challenge must be followed by the command that carries the response.
    void expectResponseRightAfterChallenge() const {
        const std::vector<sim::Command> sent = reader->commands();
        const auto asked = std::ranges::find(sent, uint8_t{0x84}, &sim::Command::ins);  // GET CHALLENGE
        if (asked == sent.end()) return;  // the .NET card asks through its method call
        ASSERT_NE(asked + 1, sent.end()) << sim::describe(sent);
        EXPECT_EQ((asked + 1)->ins, 0x82) << sim::describe(sent);  // EXTERNAL AUTHENTICATE
    }

    void expectUnblocked() const {
        const sim::Pin user = reader->card().pins.at(sim::kUser);
        EXPECT_EQ(user.value, kNewPin);
        EXPECT_EQ(user.triesLeft, user.tryLimit);
    }
};

// A context that has read nothing yet: the base provider's unblock right after it acquired.
TEST_P(UnblockAfterChallenge, TheVersionFourUnblockTakesTheRightResponseTheFirstTime) {
    reader->clearHistory();
    Bytes response = encryptBlock(adminKey(), challenge(false));
    std::wstring user = L"user";
    Bytes pin = kNewPin;
    EXPECT_EQ(
        provider->call(&CARD_DATA::pfnCardUnblockPin, user.data(), response.data(), static_cast<DWORD>(response.size()),
                       pin.data(), static_cast<DWORD>(pin.size()), 0, CARD_AUTHENTICATE_PIN_CHALLENGE_RESPONSE),
        kOk);
    expectResponseRightAfterChallenge();
    expectUnblocked();
}

TEST_P(UnblockAfterChallenge, TheVersionSixUnblockTakesTheRightResponseTheFirstTime) {
    reader->clearHistory();
    const Bytes response = encryptBlock(adminKey(), challenge(true));
    EXPECT_EQ(changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_UNBLOCK, ROLE_ADMIN, response, ROLE_USER, kNewPin).code,
              kOk);
    expectResponseRightAfterChallenge();
    expectUnblocked();
}

// Without the shared cache file the context must still keep what it read ahead of the challenge.
TEST_P(UnblockAfterChallenge, TakesTheRightResponseWithoutTheSharedCache) {
    setSetting("EnablePubCache", 0);
    bind(variant());
    reader->clearHistory();
    const Bytes response = encryptBlock(adminKey(), challenge(true));
    EXPECT_EQ(changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_UNBLOCK, ROLE_ADMIN, response, ROLE_USER, kNewPin).code,
              kOk);
    expectResponseRightAfterChallenge();
    expectUnblocked();
}

INSTANTIATE_TEST_SUITE_P(, UnblockAfterChallenge, testing::Values("plus", "plus-sm", "cc", "virtual", "net"),
                         cardTestName);

// The administrator unblocks the signature PIN as well, on the cards whose configuration lets it.
using UnblockRoleAfterChallenge = UnblockAfterChallenge;
TEST_P(UnblockRoleAfterChallenge, TakesTheRightResponseTheFirstTime) {
    reader->clearHistory();
    const Bytes response = encryptBlock(adminKey(), challenge(true));
    EXPECT_EQ(
        changeAuthenticatorEx(*provider, PIN_CHANGE_FLAG_UNBLOCK, ROLE_ADMIN, response, sim::kSignatureRole, kNewPin)
            .code,
        kOk);
    expectResponseRightAfterChallenge();
    EXPECT_EQ(reader->card().pins.at(sim::kSignatureRole).value, kNewPin);
}

INSTANTIATE_TEST_SUITE_P(, UnblockRoleAfterChallenge, testing::Values("plus", "plus-sm", "net"), cardTestName);

// A key storage provider that logged in silently must get a refusal, never a window, when the new key needs a PIN
// that nobody gave.
class SilentContext : public CardTest {
protected:
    void SetUp() override {
        bind(sim::Variant::cc());
        Bytes pin = sim::initialPin(sim::kUser);
        DWORD attempts = 0;
        ASSERT_EQ(provider->call(&CARD_DATA::pfnCardAuthenticateEx, ROLE_USER, CARD_PIN_SILENT_CONTEXT, pin.data(),
                                 static_cast<DWORD>(pin.size()), nullptr, nullptr, &attempts),
                  kOk);
    }
};

TEST_F(SilentContext, AnEcdsaKeyThatNeedsTheSignaturePinIsRefusedWithoutAWindow) {
    for (const DWORD keySpec : {AT_ECDSA_P256, AT_ECDSA_P384, AT_ECDSA_P521}) {
        const Holder holder({Holder::type(std::string(sim::kSignaturePin))});
        EXPECT_EQ(provider->call(&CARD_DATA::pfnCardCreateContainerEx, 1, CARD_CREATE_CONTAINER_KEY_GEN, keySpec, 0,
                                 nullptr, ROLE_USER),
                  SCARD_W_SECURITY_VIOLATION)
            << keySpec;
        EXPECT_THAT(holder.seen(), testing::IsEmpty()) << keySpec;
    }
}

// Refusals that Windows' callers must be able to tell apart: bad input, a feature that the card lacks, data that does
// not decrypt; each the same on every card kind.
class Refusals : public EachCard<> {
protected:
    void SetUp() override {
        bind(variant());
        ASSERT_EQ(provider->login(ROLE_USER), kOk);
        if (reader->card().chip.hasStaticProfile()) ASSERT_EQ(provider->login(sim::kSignatureRole), kOk);
    }

    bool signsPssItself() const { return std::string_view(GetParam()) != "net"; }

    Code signPss(const wchar_t* hashName, Bytes hash, ULONG salt) {
        BCRYPT_PSS_PADDING_INFO pss = {.pszAlgId = hashName, .cbSalt = salt};
        CARD_SIGNING_INFO info = {.dwVersion = CARD_SIGNING_INFO_CURRENT_VERSION,
                                  .bContainerIndex = 0,
                                  .dwKeySpec = AT_KEYEXCHANGE,
                                  .dwSigningFlags = CARD_PADDING_INFO_PRESENT,
                                  .pbData = hash.data(),
                                  .cbData = static_cast<DWORD>(hash.size()),
                                  .pPaddingInfo = &pss,
                                  .dwPaddingType = CARD_PADDING_PSS};
        const Code code = provider->call(&CARD_DATA::pfnCardSignData, &info);
        (void)provider->take(info.pbSignedData, info.cbSignedData);
        return code;
    }
};

// The card signs PSS only with a salt of the hash's length; another salt is a feature that it lacks, refused before
// the card hears of it. The .NET card pads on the host and takes every salt.
TEST_P(Refusals, APssSaltThatTheCardCannotUseIsAnUnsupportedFeature) {
    ASSERT_EQ(provider->generateKey(0, AT_KEYEXCHANGE, 2048), kOk);
    const struct {
        const wchar_t* name;
        size_t length;
    } hashes[] = {{L"SHA1", 20}, {L"SHA256", 32}, {L"SHA384", 48}, {L"SHA512", 64}};
    for (const auto& hash : hashes) {
        const ULONG largest = static_cast<ULONG>(256 - hash.length - 2);
        for (const ULONG salt : {ULONG{0}, ULONG{20}, ULONG{64}, largest, static_cast<ULONG>(hash.length)}) {
            reader->clearHistory();
            const Code code = signPss(hash.name, Bytes(hash.length, 0x5A), salt);
            if (!signsPssItself() || salt == hash.length) {
                EXPECT_EQ(code, kOk) << "salt " << salt << " of " << hash.length;
            } else {
                EXPECT_EQ(code, SCARD_E_UNSUPPORTED_FEATURE) << "salt " << salt << " of " << hash.length;
                EXPECT_EQ(commandCount(0x2A), 0U) << "the card was asked to sign";
            }
        }
    }
}

// An access condition that names none of the defined ones is bad input, and nothing is made of it. The file-system
// cards also make permanent files (7: everyone reads, the administrator writes, nobody deletes); the .NET card cannot.
TEST_P(Refusals, AnUndefinedAccessConditionIsRefusedBeforeAnythingIsWritten) {
    const sim::CardImage before = reader->card();
    std::vector<DWORD> undefined = {0, UnknownAc, 8, 0x100};
    if (std::string_view(GetParam()) == "net") undefined.push_back(7);
    for (const DWORD access : undefined) {
        EXPECT_EQ(provider->createFile("", "odd", 16, static_cast<CARD_FILE_ACCESS_CONDITION>(access)),
                  SCARD_E_INVALID_PARAMETER)
            << access;
    }
    EXPECT_EQ(sim::differences(before, reader->card()), "");
}

// Fixed-size properties answer a query for their size. "PIN Information" alone wants the caller's record, as its
// certification asks of it.
TEST_P(Refusals, AFixedSizePropertyAnswersTheQueryForItsSize) {
    const struct {
        const wchar_t* name;
        DWORD size;
    } properties[] = {{L"Card Identifier", 16},
                      {L"Free Space", sizeof(CARD_FREE_SPACE_INFO)},
                      {L"Capabilities", sizeof(CARD_CAPABILITIES)},
                      {L"Authenticated State", sizeof(PIN_SET)}};
    for (const auto& property : properties) {
        DWORD length = 0xFFFF;
        EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetProperty, property.name, nullptr, 0, &length, 0), kOk)
            << property.name;
        EXPECT_EQ(length, property.size) << property.name;
    }
    DWORD length = 0xFFFF;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardGetProperty, L"PIN Information", nullptr, 0, &length, ROLE_USER),
              SCARD_E_INVALID_PARAMETER);
}

// A cryptogram whose block does not unpad is data that the key cannot decrypt, whoever removes the padding.
TEST_P(Refusals, ABlockThatDoesNotUnpadIsInvalidDataOnEveryCard) {
    ASSERT_EQ(provider->generateKey(0, AT_KEYEXCHANGE, 2048), kOk);
    CONTAINER_INFO container = {.dwVersion = CONTAINER_INFO_CURRENT_VERSION};
    ASSERT_EQ(provider->call(&CARD_DATA::pfnCardGetContainerInfo, 0, 0, &container), kOk);
    const PublicKey key = keyOfPublicBlob(provider->take(container.pbKeyExPublicKey, container.cbKeyExPublicKey));
    ASSERT_NE(key, nullptr);
    // A raw value that is no type-2 block: its first bytes are 00 01.
    Bytes block(256, 0x42);
    block[0] = 0;
    block[1] = 1;
    Bytes data = rawEncrypt(key.get(), block);
    std::ranges::reverse(data);
    CARD_RSA_DECRYPT_INFO info = {.dwVersion = CARD_RSA_KEY_DECRYPT_INFO_VERSION_TWO,
                                  .bContainerIndex = 0,
                                  .dwKeySpec = AT_KEYEXCHANGE,
                                  .pbData = data.data(),
                                  .cbData = static_cast<DWORD>(data.size()),
                                  .dwPaddingType = CARD_PADDING_PKCS1};
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardRSADecrypt, &info), ERROR_INVALID_DATA);
}

// Padding types and flags that Windows never combines are refused, never half-served.
TEST_P(Refusals, UndefinedPaddingsAndFlagCombinationsAreRefused) {
    ASSERT_EQ(provider->generateKey(0, AT_KEYEXCHANGE, 2048), kOk);
    Bytes hash(32, 0x11);
    CARD_SIGNING_INFO info = {.dwVersion = CARD_SIGNING_INFO_CURRENT_VERSION,
                              .bContainerIndex = 0,
                              .dwKeySpec = AT_KEYEXCHANGE,
                              .dwSigningFlags = CARD_PADDING_INFO_PRESENT,
                              .aiHashAlg = CALG_SHA_256,
                              .pbData = hash.data(),
                              .cbData = static_cast<DWORD>(hash.size()),
                              .dwPaddingType = 16};
    paddingCalls = 0;
    provider->card.pfnCspPadData = &countPadding;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardSignData, &info), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(paddingCalls, 0);

    Bytes pin = sim::initialPin(sim::kUser);
    BYTE* sessionPin = nullptr;
    DWORD sessionPinSize = 0;
    DWORD attempts = 0;
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardAuthenticateEx, ROLE_USER,
                             CARD_AUTHENTICATE_GENERATE_SESSION_PIN | CARD_AUTHENTICATE_SESSION_PIN, pin.data(),
                             static_cast<DWORD>(pin.size()), &sessionPin, &sessionPinSize, &attempts),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(sessionPin, nullptr);
}

INSTANTIATE_TEST_SUITE_P(, Refusals, testing::Values("plus", "plus-sm", "cc", "virtual", "net"), cardTestName);

}  // namespace
