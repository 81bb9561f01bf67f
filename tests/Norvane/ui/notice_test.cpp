// The notices that stand while the card waits for the holder: the pin pad's progress dialog or balloon, and the touch
// sensor's dialog. They are real windows of this process, looked at while the reader's command runs.
#include <gmock/gmock.h>

#include <set>

#include "CRYPTO/mechanisms.h"
#include "Norvane/keys/crypto_operations.h"
#include "Norvane/object_handle.h"
#include "Norvane/ui/notice.h"
#include "Norvane/ui/prompt.h"
#include "PROPERTY/settings.h"
#include "support/child_process.h"
#include "support/engine_test.h"
#include "support/holder.h"
#include "support/patch.h"
#include "support/pin_context.h"
#include "support/service.h"
#include "windows/winscard_api.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string kSignaturePin(sim::kSignaturePin);
const std::string kNewPin = "86427531";
constexpr uint32_t kNoBalloon = 0xFFFFFFFF;

// Notes the dialogs on the screen while each command to the reader or the card runs.
class ReaderWatch : Pinned {
public:
    // Puts the two watchers into the table of smart card functions and keeps the entries they
    // replace. The entries are saved first, since the watchers call on through them. Only one
    // watch may live at a time: a second would save the watchers as the originals, and they would
    // then call themselves without end. The static set is cleared so that dialogs from an earlier
    // watch do not count.
    ReaderWatch() {
        shown.clear();
        control = api().control;
        transmit = api().transmit;
        api().control = &watchedControl;
        api().transmit = &watchedTransmit;
    }
    ~ReaderWatch() {
        // Both entries have to be put back, or later tests would go on running through the
        // watchers. What was seen stays in shown.
        api().control = control;
        api().transmit = transmit;
    }

    // Static, because the watchers are plain functions with no object to write to. As a set it
    // counts a dialog once, however many commands run while it stands.
    static inline std::set<std::wstring> shown;

private:
    // The table is handed out as const; the cast lets the watch replace entries in place.
    static WinscardApi& api() { return *const_cast<WinscardApi*>(winscard()); }

    static void look() {
        for (const std::wstring& line : visibleDialogs()) shown.insert(line);
    }
    static LONG WINAPI watchedControl(SCARDHANDLE card, DWORD code, LPCVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                      LPDWORD returned) {
        // The look has to come before the call: the real command returns only once the holder has
        // acted, and the notice may be gone by then.
        look();
        return control(card, code, in, inSize, out, outSize, returned);
    }
    static LONG WINAPI watchedTransmit(SCARDHANDLE card, LPCSCARD_IO_REQUEST sendPci, LPCBYTE in, DWORD inSize,
                                       LPSCARD_IO_REQUEST receivePci, LPBYTE out, LPDWORD outSize) {
        // Ordinary card commands are watched too, since a touch is awaited by the card and not by
        // the pad.
        look();
        return transmit(card, sendPci, in, inSize, receivePci, out, outSize);
    }

    // Taking the type from the function itself keeps its calling convention in the pointer.
    static inline decltype(&SCardControl) control = nullptr;
    static inline decltype(&SCardTransmit) transmit = nullptr;
};

class PinPadNotices : public PinContextTest {
protected:
    void SetUp() override {
        bind(sim::Variant::cc(), {.kind = sim::ReaderKind::PinPad});
        // The commands sent while binding are dropped, so a test starts with an empty history.
        reader->clearHistory();
    }

    std::vector<uint32_t> balloons() {
        std::vector<uint32_t> titles;
        for (const auto& request : service.requests()) {
            // Other requests to the service are passed over; the titles stay in the order in which
            // they were sent.
            if (request.command == TestService::Command::Balloon) titles.push_back(request.titleId);
        }
        return titles;
    }

    TestService service;
};

struct NoticeCase {
    // One value of the setting with the dialogs and balloon titles it must lead to. The name
    // becomes the name of the test case.
    const char* name;
    uint32_t pinPadNotify;
    std::vector<std::wstring> dialogs;
    std::vector<uint32_t> balloons;
};

class PinPadLoginNotice : public PinPadNotices, public testing::WithParamInterface<NoticeCase> {};

TEST_P(PinPadLoginNotice, TellsTheHolderToUseThePad) {
    const ScopedSetting notify("PinPadNotify", GetParam().pinPadNotify);
    ASSERT_EQ(notify.result(), VXR_OK);
    // The typing is queued before the login, because the pad asks for it while the call is still
    // running.
    reader->expect(sim::Person::types({kSignaturePin}));
    const ReaderWatch watch;
    ASSERT_EQ(nrv_promptLogin(*ctx, NrvRole::Role3), VXR_OK);
    EXPECT_TRUE(cardHasLoggedIn(NrvRole::Role3));
    EXPECT_THAT(ReaderWatch::shown, testing::UnorderedElementsAreArray(GetParam().dialogs));
    EXPECT_EQ(balloons(), GetParam().balloons);
    // The notice must be gone when the call returns, not merely have been shown.
    EXPECT_THAT(visibleDialogs(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    , PinPadLoginNotice,
    testing::Values(
        NoticeCase{"Dialog", 0, {L"Use PIN Pad to Logon: Enter the Digital Signature PIN via the PIN Pad reader."}, {}},
        NoticeCase{"Balloon", 1, {}, {40071, kNoBalloon}}, NoticeCase{"Nothing", 2, {}, {}}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

TEST_F(PinPadNotices, ASilentCallShowsNothing) {
    const ScopedSetting silent("Silent", 1);
    reader->expect(sim::Person::types({kSignaturePin}));
    const ReaderWatch watch;
    // The login still succeeds with the PIN typed on the pad; only the dialog and the balloon are
    // left out.
    ASSERT_EQ(nrv_promptLogin(*ctx, NrvRole::Role3), VXR_OK);
    EXPECT_THAT(ReaderWatch::shown, IsEmpty());
    EXPECT_THAT(balloons(), IsEmpty());
}

// Windows' silent context of a login, through the export: the PIN is typed on the pad all the same, unannounced.
class SilentContext : public EngineTest, public testing::WithParamInterface<bool> {};

TEST_P(SilentContext, ShowsNoNoticeOfThePad) {
    const bool silent = GetParam();
    bind(sim::Variant::cc(), {.kind = sim::ReaderKind::PinPad});
    reader->expect(sim::Person::types({kSignaturePin}));
    const ReaderWatch watch;
    DWORD attempts = 0;
    // No PIN is passed, only a null pointer and length 0, so it has to come from the pad. The two
    // cases differ in the silent flag alone.
    EXPECT_EQ(provider->call(&CARD_DATA::pfnCardAuthenticateEx, sim::kSignatureRole,
                             silent ? CARD_PIN_SILENT_CONTEXT : 0, nullptr, 0, nullptr, nullptr, &attempts),
              kOk);
    EXPECT_TRUE(reader->status().verified.contains(sim::kSignatureRole));
    const std::set<std::wstring> notice = {
        L"Use PIN Pad to Logon: Enter the Digital Signature PIN via the PIN Pad reader."};
    EXPECT_EQ(ReaderWatch::shown, silent ? std::set<std::wstring>{} : notice);
}

INSTANTIATE_TEST_SUITE_P(, SilentContext, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Silent" : "Ordinary"; });

TEST_F(PinPadNotices, ALogonProcessShowsNothing) {
    // The steps below run only where runningAs() is true; elsewhere the test returns here.
    if (!runningAs("winlogon.exe")) return;
    reader->expect(sim::Person::types({kSignaturePin}));
    const ReaderWatch watch;
    ASSERT_EQ(nrv_promptLogin(*ctx, NrvRole::Role3), VXR_OK);
    EXPECT_THAT(ReaderWatch::shown, IsEmpty());
}

TEST_F(PinPadNotices, TheUnblockOnThePadLeavesNoOverrideBehind) {
    // Replaces the cc card that SetUp() bound.
    bind(sim::Variant::plus(), {.kind = sim::ReaderKind::PinPad});
    blockPin(NrvRole::User, ascii(sim::kUserPin));
    // The blocked PIN is replaced on the administrator's authority, so this login has to come
    // before the prompt.
    ASSERT_EQ(nrv_LoginRole(*ctx, NrvRole::Admin, view(countingBytes(24, 1))), VXR_OK);
    // The new PIN is typed twice, the second time to confirm it.
    reader->expect(sim::Person::types({kNewPin, kNewPin}));
    const ReaderWatch watch;
    ASSERT_EQ(nrv_promptChangePin(*ctx, NrvRole::User), VXR_OK);
    // A dialog is noted as its title, a colon and its text. Here both are the same sentence, and
    // the set holds this one dialog.
    EXPECT_THAT(ReaderWatch::shown, ElementsAre(L"Change the User PIN via the PIN Pad reader.: Change the User PIN via "
                                                L"the PIN Pad reader."));
    expectReplaced(NrvRole::User, ascii(sim::kUserPin), ascii(kNewPin));
    // A later unblock on this thread must log the administrator in again.
    EXPECT_EQ(propGetIntOrZero("PINpadUnlock"), 0U);
}

// The touch sensor's dialog stays away for half a minute after the holder last touched it.
class TouchNotice : public EngineTest {
protected:
    void SetUp() override {
        // With TSNotify at 0 the notice is a dialog.
        setSetting("TSNotify", 0);
        sim::Variant variant = sim::Variant::plus();
        variant.containers = {{.index = 0, .spec = sim::KeySpec::RsaExchange, .rsaBits = 2048}};
        variant.touchForExchangeKeys = true;
        bind(variant);
    }

    // The dialogs that stood while the card signed.
    std::set<std::wstring> shownWhileSigning(sim::Person person, VxResult expected) {
        reader->expect(std::move(person));
        const Bytes pin = ascii(sim::kUserPin);
        const Bytes info = hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20") + Bytes(32, 0x5C);
        // The watch starts once the card is bound and the person is queued, so it sees the
        // commands of the login and the signature.
        const ReaderWatch watch;
        EXPECT_EQ(inFrame([&](Token& token) {
                      NrvContext& ctx = token;
                      VX_TRY(nrv_LoginRole(ctx, NrvRole::User, ByteView(pin)));
                      Bytes signature(256);
                      size_t written = 0;
                      CardKey key;
                      VX_TRY(nrvKeyOfHandle(ctx, privateKeyHandle(KeySpec::RsaExchange, 0), key));
                      return nrv_signFinal(ctx, key, CKM_RSA_PKCS, info, signature, written, nullptr);
                  }),
                  expected);
        // Checked for both outcomes: the dialog has to go after a cancelled operation as well as
        // after a touch.
        EXPECT_THAT(visibleDialogs(), IsEmpty());
        return ReaderWatch::shown;
    }

    // The time that the patched GetTickCount returns. It is static because the replacement is a
    // plain function pointer, made by the + from a lambda that captures nothing. Tests only move
    // it forward.
    static inline DWORD now = 1000000;
    const ImportPatch clock{"GetTickCount", +[]() -> DWORD { return now; }};
};

TEST_F(TouchNotice, IsShownUntilTheTouchAndNotAgainForThirtySeconds) {
    const std::set<std::wstring> touch = {L"Touch Sense Device: Touch the token to complete the operation."};
    // Without a touch the dialog comes back at once.
    EXPECT_EQ(shownWhileSigning(sim::Person::timesOut(), CKR_FUNCTION_CANCELED), touch);
    EXPECT_EQ(shownWhileSigning(sim::Person::confirms(), VXR_OK), touch);

    // Every operation that went through counts as a touch, whether the dialog stood or not.
    now += 30000;
    // Exactly 30000 milliseconds after the touch is still within the quiet period.
    EXPECT_THAT(shownWhileSigning(sim::Person::confirms(), VXR_OK), IsEmpty());
    now += 30001;
    // The last operation that went through was 30001 milliseconds ago, one more than the limit, so
    // the dialog is back.
    EXPECT_EQ(shownWhileSigning(sim::Person::confirms(), VXR_OK), touch);
}

}  // namespace
