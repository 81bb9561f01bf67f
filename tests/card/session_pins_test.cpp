#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "card/pin_requests.h"
#include "support/card_test.h"
#include "support/child_process.h"
#include "support/patch.h"
#include "support/sandbox.h"
#include "support/trace_reader.h"
#include "windows/folders.h"

namespace {

const Bytes kUserPin = ascii("24681357");
const Bytes kWrongPin = ascii("11112222");

struct SessionLogin {
    Code code;
    Bytes sessionPin;
    DWORD attempts = 0;
};

SessionLogin generateSessionPin(Provider& provider, PIN_ID pinId, Bytes pin) {
    BYTE* session = nullptr;
    DWORD size = 0;
    SessionLogin login;
    login.code = provider.call(&CARD_DATA::pfnCardAuthenticateEx, pinId, CARD_AUTHENTICATE_GENERATE_SESSION_PIN,
                               pin.data(), static_cast<DWORD>(pin.size()), &session, &size, &login.attempts);
    if (session != nullptr) login.sessionPin = provider.take(session, size);
    return login;
}

Outcome<DWORD> loginWithSessionPin(Provider& provider, PIN_ID pinId, Bytes sessionPin) {
    DWORD attempts = 0;
    const Code code =
        provider.call(&CARD_DATA::pfnCardAuthenticateEx, pinId, CARD_AUTHENTICATE_SESSION_PIN, sessionPin.data(),
                      static_cast<DWORD>(sessionPin.size()), nullptr, nullptr, &attempts);
    return {code, attempts};
}

using SessionPins = EachCard<>;

TEST_P(SessionPins, AValueFromOneContextLogsTheUserInThroughAnother) {
    bind(variant());
    const SessionLogin first = generateSessionPin(*provider, ROLE_USER, kUserPin);
    ASSERT_EQ(first.code, kOk);
    // The .NET card's value is a digest made on the host, and making it logs nobody in.
    const bool net = variant().kind == sim::CardKind::Net;
    EXPECT_EQ(first.sessionPin.size(), net ? 20U : 8U);
    EXPECT_EQ(reader->status().verified.contains(sim::kUser), !net);

    const std::unique_ptr<Provider> second = anotherContext();
    ASSERT_EQ(provider->logout(), kOk);
    EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
    EXPECT_EQ(loginWithSessionPin(*second, ROLE_USER, first.sessionPin).code, kOk);
    EXPECT_TRUE(reader->status().verified.contains(sim::kUser));
}

TEST_P(SessionPins, AWrongPinOrValueCostsOneTry) {
    bind(variant());
    const SessionLogin refused = generateSessionPin(*provider, ROLE_USER, kWrongPin);
    if (variant().kind == sim::CardKind::Net && refused.code == kOk) {
        // The .NET card's challenge comes with a check byte, which a wrong PIN's key passes once in 256 times. The
        // card then refuses the value that the host made, and counts that.
        EXPECT_EQ(loginWithSessionPin(*provider, ROLE_USER, refused.sessionPin).code, SCARD_W_WRONG_CHV);
    } else {
        EXPECT_EQ(refused.code, SCARD_W_WRONG_CHV);
        EXPECT_EQ(refused.attempts, 4U);
        EXPECT_TRUE(refused.sessionPin.empty());
    }
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, 4);

    const Outcome<DWORD> wrongValue = loginWithSessionPin(*provider, ROLE_USER, Bytes(8, 0x5A));
    EXPECT_EQ(wrongValue.code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(wrongValue.result, 3U);
    EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, 3);
}

TEST_P(SessionPins, OnlyTheUserHasSessionPins) {
    bind(variant());
    const SessionLogin admin = generateSessionPin(*provider, ROLE_ADMIN, sim::initialPin(sim::kAdministrator));
    EXPECT_EQ(admin.code, SCARD_E_UNSUPPORTED_FEATURE);
    EXPECT_EQ(loginWithSessionPin(*provider, ROLE_ADMIN, Bytes(8, 1)).code, SCARD_E_UNSUPPORTED_FEATURE);
}

TEST_P(SessionPins, ABlockedPinGivesNoSessionPin) {
    bind(variant());
    for (int i = 0; i < 5; ++i) (void)provider->login(ROLE_USER, kWrongPin);
    EXPECT_EQ(generateSessionPin(*provider, ROLE_USER, kUserPin).code, SCARD_W_CHV_BLOCKED);
    EXPECT_EQ(loginWithSessionPin(*provider, ROLE_USER, Bytes(8, 1)).code, SCARD_W_CHV_BLOCKED);
}

INSTANTIATE_TEST_SUITE_P(, SessionPins, testing::Values("plus", "plus-sm", "cc", "virtual", "net", "net6"),
                         cardTestName);

// A session value logs the user in like the PIN, and then the container map that Windows was shown reaches the card.
TEST(SessionPinLogin, WritesBackTheRepairedContainerMap) {
    sim::Variant variant = sim::Variant::plus();
    variant.containers = {{.index = 0}};
    const auto reader = sim::plugReader(variant);
    reader->edit([](sim::CardImage& card) {
        Bytes map = *card.file("mscp", "cmapfile");
        std::fill_n(map.begin(), 86, 0);  // the first record
        card.putFile("mscp", "cmapfile", map);
    });
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    const SessionLogin session = generateSessionPin(provider, ROLE_USER, kUserPin);
    ASSERT_EQ(session.code, kOk);
    ASSERT_EQ(provider.logout(), kOk);
    const Bytes shown = provider.readFile("mscp", "cmapfile").value();
    ASSERT_NE(*reader->card().file("mscp", "cmapfile"), shown);

    ASSERT_EQ(loginWithSessionPin(provider, ROLE_USER, session.sessionPin).code, kOk);
    EXPECT_EQ(*reader->card().file("mscp", "cmapfile"), shown);
}

// Under the role-3 challenge-response configuration role 3 and the administrator's key are not the caller's.
TEST(RestrictedConfiguration, RoleThreeIsNotTheCallers) {
    sim::Variant variant = sim::Variant::plus();
    variant.role3Configuration = true;
    const auto reader = sim::plugReader(variant);
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    const sim::CardImage before = reader->card();

    Bytes pin = ascii("12345678");
    reader->clearHistory();
    EXPECT_EQ(provider.call(&CARD_DATA::pfnCardAuthenticateEx, 3, 0, pin.data(), 8, nullptr, nullptr, nullptr),
              SCARD_E_INVALID_PARAMETER);
    for (const sim::Command& command : reader->commands()) EXPECT_NE(command.ins, 0x21) << "a PIN was sent";
    Bytes newPin = ascii("Qu1llonPin");
    DWORD attempts = 0;
    EXPECT_EQ(provider.call(&CARD_DATA::pfnCardChangeAuthenticatorEx, PIN_CHANGE_FLAG_CHANGEPIN, 3, pin.data(), 8, 3,
                            newPin.data(), static_cast<DWORD>(newPin.size()), 0, &attempts),
              SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(reader->card().pins, before.pins);
}

// The thin-client card has the user and the administrator only.
TEST(VirtualCard, HasNoThirdRole) {
    const auto reader = sim::plugReader(sim::Variant::virtualCard());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    Bytes pin = ascii("12345678");
    EXPECT_EQ(provider.call(&CARD_DATA::pfnCardAuthenticateEx, 3, 0, pin.data(), 8, nullptr, nullptr, nullptr),
              SCARD_E_INVALID_PARAMETER);
}

std::vector<std::pair<WORD, DWORD>> events;  // category and message

BOOL WINAPI noteEvent(HANDLE, WORD, WORD category, DWORD id, PSID, WORD, DWORD, const char**, void*) {
    events.emplace_back(category, id);
    return TRUE;
}

HANDLE WINAPI openEventSource(const char*, const char*) {
    return reinterpret_cast<HANDLE>(1);
}

BOOL WINAPI closeEventSource(HANDLE) {
    return TRUE;
}

// The driver reads the switch of the event log once, when it is attached.
TEST(PinEvents, LoginsChangesAndTheAdministratorAreWritten) {
    setRegistryDword(HKEY_LOCAL_MACHINE, kGeneralKey, "EnableLogEvents", 1);
    if (!runningAs("events.exe")) return;
    (void)loadedDriver();
    const HMODULE driver = GetModuleHandleW(L"QuillonMD.dll");
    ASSERT_NE(driver, nullptr);
    const ImportPatch report("ReportEventA", noteEvent, driver);
    const ImportPatch open("RegisterEventSourceA", openEventSource, driver);
    const ImportPatch close("DeregisterEventSource", closeEventSource, driver);

    const auto reader = sim::plugReader(sim::Variant::plus());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    EXPECT_EQ(provider.login(ROLE_USER, kWrongPin).code, SCARD_W_WRONG_CHV);
    EXPECT_EQ(provider.login(ROLE_USER, kUserPin).code, kOk);
    EXPECT_EQ(provider.login(ROLE_ADMIN), kOk);
    EXPECT_EQ(
        changeAuthenticatorEx(provider, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, kUserPin, ROLE_USER, ascii("Qu1llonPin"))
            .code,
        kOk);
    const std::vector<std::pair<WORD, DWORD>> expected = {
        {1, 0x40000100}, {1, 0x40000100}, {2, 0x40000109}, {1, 0x40000102}};
    EXPECT_EQ(events, expected);
}

// Every byte of the files in the folder.
std::vector<Bytes> filesUnder(const std::filesystem::path& folder) {
    std::vector<Bytes> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return contents;
}

bool containsBytes(const Bytes& haystack, const Bytes& needle) {
    return std::ranges::search(haystack, needle).begin() != haystack.end();
}

TEST(PinTraces, NoPinReachesATraceOrCacheFileInClear) {
    if (!runningTraced()) return;
    const auto reader = sim::plugReader(sim::Variant::plus());
    Provider provider(*reader);
    ASSERT_EQ(provider.acquire(), kOk);
    const Bytes newPin = ascii("Qu1llonPin");
    EXPECT_EQ(provider.login(ROLE_USER, kWrongPin).code, SCARD_W_WRONG_CHV);
    const SessionLogin session = generateSessionPin(provider, ROLE_USER, kUserPin);
    ASSERT_EQ(session.code, kOk);
    ASSERT_EQ(changeAuthenticatorEx(provider, PIN_CHANGE_FLAG_CHANGEPIN, ROLE_USER, kUserPin, ROLE_USER, newPin).code,
              kOk);
    ASSERT_EQ(provider.login(ROLE_ADMIN), kOk);
    ASSERT_EQ(provider.release(), kOk);

    const Bytes adminKey = sim::initialPin(sim::kAdministrator);
    for (const Bytes& secret : {kUserPin, kWrongPin, newPin, adminKey, session.sessionPin}) {
        EXPECT_TRUE(neverTracedInClear(secret));
        // The folders in which the driver writes.
        for (const char* folder : {"Vexor.cache", "Vexor.log"}) {
            for (const Bytes& file : filesUnder(sandboxFolder() / folder)) EXPECT_FALSE(containsBytes(file, secret));
        }
    }
}

}  // namespace
