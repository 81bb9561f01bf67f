#include <gmock/gmock.h>

#include "MINIDRIVER/single_logon_link.h"
#include "Norvane/pin/token_login.h"
#include "support/certificates.h"
#include "support/child_process.h"
#include "support/engine_test.h"
#include "support/patch.h"
#include "support/sandbox.h"
#include "support/service.h"
#include "windows/folders.h"

namespace {

using Strings = std::vector<std::string>;

struct Event {
    WORD category = 0;
    DWORD id = 0;
    Strings strings;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& event, std::ostream* out) {
    *out << std::hex << event.category << " " << event.id;
    for (const std::string& text : event.strings) *out << " \"" << text << "\"";
}

std::vector<Event> events;

BOOL WINAPI noteEvent(HANDLE, WORD, WORD category, DWORD id, PSID, WORD count, DWORD, const char** strings, void*) {
    events.push_back({category, id, Strings(strings, strings + count)});
    return TRUE;
}

constexpr DWORD kCertificateWritten = 0x40000106;
constexpr DWORD kCertificateDeleted = 0x40000105;

std::string upperHex(const Bytes& bytes) {
    std::string text = toHex(bytes);
    std::erase(text, ' ');
    return text;
}

HANDLE WINAPI openEventSource(const char*, const char*) {
    return reinterpret_cast<HANDLE>(1);
}

BOOL WINAPI closeEventSource(HANDLE) {
    return TRUE;
}

// The certificate files as Windows writes them, once the user has logged in.
class CertFiles : public EachCard<> {
protected:
    // The driver reads the switch of the event log once, when it is attached, so a test that wants the events runs in
    // a process of its own: `if (!runningWithEvents()) return;` comes first.
    [[nodiscard]] static bool runningWithEvents() {
        setRegistryDword(HKEY_LOCAL_MACHINE, kGeneralKey, "EnableLogEvents", 1);
        return runningAs("events.exe");
    }

    // With the object file of container 0's signature certificate, as the token layer leaves it. The events of the
    // login are left out, but the card's serial number is taken from them.
    void bindLoggedIn() {
        (void)loadedDriver();
        const HMODULE driver = GetModuleHandleW(L"QuillonMD.dll");
        ASSERT_NE(driver, nullptr);
        reportEvent.emplace("ReportEventA", noteEvent, driver);
        openSource.emplace("RegisterEventSourceA", openEventSource, driver);
        closeSource.emplace("DeregisterEventSource", closeEventSource, driver);

        sim::CardImage card = sim::personalise(variant());
        const std::vector<std::string> dirs = card.directoryNames();
        if (std::ranges::find(dirs, "p11") == dirs.end()) card.putDirectory("p11");
        card.putFile("p11", "pubksc00", hex("01 02 03"));
        bind(card);
        ASSERT_EQ(provider->login(), kOk);
        if (!events.empty()) cardSerial = events.front().strings.at(0);
        events.clear();
    }

    // As Windows stores a container's certificate: a new file, then its content.
    Code store(const std::string& name, const Bytes& content) {
        const Code made = provider->createFile("mscp", name, 0, EveryoneReadUserWriteAc);
        return made == kOk ? provider->writeFile("mscp", name, content) : made;
    }

    std::string cardSerial;
    std::optional<ImportPatch> reportEvent;
    std::optional<ImportPatch> openSource;
    std::optional<ImportPatch> closeSource;
};

TEST_P(CertFiles, ACertificateIsStoredAsWrittenAndRemovedWithItsObject) {
    if (!runningWithEvents()) return;
    bindLoggedIn();
    const Bytes serial = hex("7F 01 02 03");
    const Bytes certificate = makeCertificate({.serial = serial});
    const Bytes stored = compressed(certificate);
    ASSERT_EQ(store("ksc00", stored), kOk);

    const std::optional<Bytes> onCard = reader->card().file("mscp", "ksc00");
    ASSERT_TRUE(onCard.has_value());
    EXPECT_EQ(*onCard, stored);
    EXPECT_EQ(expanded(*onCard), certificate);
    EXPECT_EQ(provider->readFile("mscp", "ksc00").value(), stored);

    ASSERT_EQ(provider->deleteFile("MSCP", "KSC00"), kOk);
    EXPECT_EQ(reader->card().file("mscp", "ksc00"), std::nullopt);
    EXPECT_EQ(reader->card().file("p11", "pubksc00"), std::nullopt);

    const std::string serialHex = upperHex(serial);
    EXPECT_FALSE(cardSerial.empty());
    const std::vector<Event> expected = {{1, kCertificateWritten, {cardSerial, "00000000", serialHex}},
                                         {1, kCertificateDeleted, {cardSerial, "00000000", serialHex}}};
    EXPECT_EQ(events, expected);
}

// A renewed certificate of another size takes the old one's place, and its file takes the new size.
TEST_P(CertFiles, ARenewedCertificateReplacesTheOld) {
    bindLoggedIn();
    ASSERT_EQ(store("kxc01", compressed(makeCertificate())), kOk);
    const Bytes renewed = compressed(makeCertificate({.key = makeRsaKey(2048), .serial = hex("02")}));
    ASSERT_EQ(provider->writeFile("mscp", "kxc01", renewed), kOk);
    EXPECT_EQ(reader->card().file("mscp", "kxc01"), renewed);
    EXPECT_EQ(provider->readFile("mscp", "kxc01").value(), renewed);
}

// A certificate that the caller wrote as it is, without compressing it: the .NET card hands it back as it was
// written, the file-system card in the compressed form, whose size it tells. Either way the size that the file's
// information gives is the size of what a read hands out.
TEST_P(CertFiles, ARawCertificateIsReadBackWhole) {
    bindLoggedIn();
    const Bytes certificate = makeCertificate({.key = makeRsaKey(2048)});
    ASSERT_EQ(store("kxc00", certificate), kOk);
    EXPECT_EQ(reader->card().file("mscp", "kxc00"), certificate);
    const Bytes expected = variant().kind == sim::CardKind::Net ? certificate : compressed(certificate);
    EXPECT_EQ(provider->readFile("mscp", "kxc00").value(), expected);
    EXPECT_EQ(anotherContext()->readFile("mscp", "kxc00").value(), expected);
}

// The content is the caller's: it is stored as it came, whether or not it holds a certificate that can be read.
TEST_P(CertFiles, ContentThatHoldsNoCertificateIsStoredAllTheSame) {
    if (!runningWithEvents()) return;
    bindLoggedIn();
    const Bytes broken = hex("01 00 40 00 FF FF FF FF");
    ASSERT_EQ(store("kxc0A", broken), kOk);
    EXPECT_EQ(reader->card().file("mscp", "kxc0a"), broken);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].id, kCertificateWritten);
    EXPECT_EQ(events[0].strings.at(2), "");
}

TEST_P(CertFiles, WithoutEventsNothingIsReported) {
    bindLoggedIn();
    ASSERT_EQ(store("ksc01", compressed(makeCertificate())), kOk);
    EXPECT_EQ(provider->deleteFile("mscp", "ksc01"), kOk);
    EXPECT_TRUE(events.empty());
}

// Nothing was removed, so nothing is reported; the card is as it was.
TEST_P(CertFiles, RemovingAMissingCertificateFails) {
    if (!runningWithEvents()) return;
    bindLoggedIn();
    const sim::CardImage before = reader->card();
    EXPECT_EQ(provider->deleteFile("mscp", "kxc03"), SCARD_E_FILE_NOT_FOUND);
    EXPECT_EQ(sim::differences(before, reader->card()), "");
    EXPECT_TRUE(events.empty());
}

// A long serial number is cut to the event's field.
TEST_P(CertFiles, ALongSerialNumberIsCut) {
    if (!runningWithEvents()) return;
    bindLoggedIn();
    Bytes serial(30, 0x11);
    serial[0] = 0x51;
    ASSERT_EQ(store("ksc02", compressed(makeCertificate({.serial = serial}))), kOk);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].strings.at(2), upperHex(Bytes(serial.begin(), serial.begin() + 20)));
}

// The well-known names stand for their files in their own directories only; elsewhere they are ordinary files, and
// names that only look like a certificate's are no certificates.
TEST_P(CertFiles, NamesElsewhereAreOrdinaryFiles) {
    if (!runningWithEvents()) return;
    bindLoggedIn();
    const sim::CardImage before = reader->card();
    const Bytes content(20, 0x5A);  // longer than any marker
    const std::vector<std::pair<std::string, std::string>> files = {
        {"mscp", "cardcf"}, {"mscp", "cardid"}, {"mscp", "cardapps"}, {"", "cmapfile"},
        {"mscp", "ksc0g"},  {"mscp", "ksc001"}, {"mscp", "kxc"}};
    for (const auto& [dir, name] : files) {
        ASSERT_EQ(provider->createFile(dir, name, 0, EveryoneReadUserWriteAc), kOk) << dir << "\\" << name;
        EXPECT_EQ(provider->writeFile(dir, name, content), kOk) << dir << "\\" << name;
        EXPECT_EQ(reader->card().file(dir, name), content) << dir << "\\" << name;
        EXPECT_EQ(provider->deleteFile(dir, name), kOk) << dir << "\\" << name;
    }
    for (const auto& [dir, name] : files) {
        EXPECT_EQ(reader->card().file(dir, name), before.file(dir, name)) << dir << "\\" << name;
    }
    for (const auto& [dir, name] : {std::pair{"", "cardcf"}, {"", "cardid"}, {"", "cardapps"}, {"mscp", "cmapfile"}}) {
        EXPECT_EQ(reader->card().file(dir, name), before.file(dir, name)) << dir << "\\" << name;
    }
    EXPECT_TRUE(events.empty());
}

INSTANTIATE_TEST_SUITE_P(, CertFiles, testing::Values("plus", "plus-sm", "cc", "net", "net6"), cardTestName);

// After a signature in a logon process the PIN goes to the service under the certificate's owner.
class SingleLogonLink : public EngineTest {
protected:
    void SetUp() override {
        setSetting("SingleLogon", 1);
        bind(sim::Variant::plus());
        const std::string_view pin = sim::kUserPin;
        ASSERT_EQ(inFrame([&](Token& token) { return nrv_loginRole1(token, asBytes(pin)); }), VXR_OK);
        const Bytes certificate = makeCertificate({.upn = "Everyone"});
        ASSERT_EQ(provider->createFile("mscp", "ksc00", 0, EveryoneReadUserWriteAc), kOk);
        ASSERT_EQ(provider->writeFile("mscp", "ksc00", compressed(certificate)), kOk);
    }

    VxResult link(bool keepPin = true) {
        return inFrame([&](Token& token) {
            if (keepPin) VX_TRY(protBufFromData(asBytes(sim::kUserPin), token.login.singleLogonPin));
            return setSidFromCertificate(token, true, 0);
        });
    }

    std::vector<std::string> usersSent() {
        std::vector<std::string> users;
        for (const auto& request : service.requests()) {
            if (request.command != TestService::Command::SetPin) continue;
            EXPECT_EQ(request.value, Bytes(sim::kUserPin.begin(), sim::kUserPin.end()));
            users.push_back(request.user);
        }
        return users;
    }

    NotElevated notElevated;
    PrincipalNames principalNames;
    TestService service;
};

TEST_F(SingleLogonLink, ALogonProcessSendsThePinUnderTheNameAndTheAccount) {
    if (!runningAs("lsass.exe")) return;
    EXPECT_EQ(link(), VXR_OK);
    EXPECT_THAT(usersSent(), testing::ElementsAre("Everyone", "S-1-1-0"));
}

TEST_F(SingleLogonLink, AnApplicationSendsNothing) {
    EXPECT_EQ(link(), VXR_OK);
    EXPECT_THAT(usersSent(), testing::IsEmpty());
}

TEST_F(SingleLogonLink, NoKeptPinNoCertificateNothingSent) {
    if (!runningAs("winlogon.exe")) return;
    EXPECT_NE(link(false), VXR_OK);
    EXPECT_NE(inFrame([](Token& token) { return setSidFromCertificate(token, false, 0); }), VXR_OK);
    EXPECT_THAT(usersSent(), testing::IsEmpty());
}

}  // namespace
