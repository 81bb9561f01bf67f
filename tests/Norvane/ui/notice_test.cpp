// The notices that stand while the card waits for the holder: the pin pad's progress dialog or balloon, and the touch
// sensor's dialog. They are real windows of this process, looked at while the reader's command runs.
#include <gmock/gmock.h>

#include <set>

#include "Norvane/pin/pin_context.h"
#include "Norvane/ui/notice.h"
#include "Norvane/ui/prompt.h"
#include "PROPERTY/settings.h"
#include "TOOL/windows/winscard_api.h"
#include "support/child_process.h"
#include "support/holder.h"
#include "support/patch.h"
#include "support/service.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string kSignaturePin(sim::kSignaturePin);
const std::string kNewPin = "86427531";
constexpr uint32_t kNoBalloon = 0xFFFFFFFF;

// Notes the dialogs on the screen while each command to the reader's pad runs.
class PadWatch : Pinned {
public:
    PadWatch() {
        shown.clear();
        original = api().control;
        api().control = &watched;
    }
    ~PadWatch() { api().control = original; }

    static inline std::set<std::wstring> shown;

private:
    static WinscardApi& api() { return *const_cast<WinscardApi*>(winscard()); }

    static LONG WINAPI watched(SCARDHANDLE card, DWORD code, LPCVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                               LPDWORD returned) {
        for (const std::wstring& line : visibleDialogs()) shown.insert(line);
        return original(card, code, in, inSize, out, outSize, returned);
    }

    static inline decltype(&SCardControl) original = nullptr;
};

class PinPadNotices : public PinContextTest {
protected:
    void SetUp() override {
        bind(sim::Variant::cc(), {.kind = sim::ReaderKind::PinPad});
        reader->clearHistory();
    }

    std::vector<uint32_t> balloons() {
        std::vector<uint32_t> titles;
        for (const auto& request : service.requests()) {
            if (request.command == TestService::Command::Balloon) titles.push_back(request.titleId);
        }
        return titles;
    }

    TestService service;
};

struct NoticeCase {
    const char* name;
    uint32_t pinPadNotify;
    std::vector<std::wstring> dialogs;
    std::vector<uint32_t> balloons;
};

class PinPadLoginNotice : public PinPadNotices, public testing::WithParamInterface<NoticeCase> {};

TEST_P(PinPadLoginNotice, TellsTheHolderToUseThePad) {
    ASSERT_EQ(vxPropSetInt("PinPadNotify", GetParam().pinPadNotify), VXR_OK);
    reader->expect(sim::Person::types({kSignaturePin}));
    const PadWatch watch;
    ASSERT_EQ(nrv_promptLogin(*ctx, NrvRole::Role3), VXR_OK);
    EXPECT_TRUE(cardHasLoggedIn(NrvRole::Role3));
    EXPECT_THAT(PadWatch::shown, testing::UnorderedElementsAreArray(GetParam().dialogs));
    EXPECT_EQ(balloons(), GetParam().balloons);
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
    const PadWatch watch;
    ASSERT_EQ(nrv_promptLogin(*ctx, NrvRole::Role3), VXR_OK);
    EXPECT_THAT(PadWatch::shown, IsEmpty());
    EXPECT_THAT(balloons(), IsEmpty());
}

TEST_F(PinPadNotices, ALogonProcessShowsNothing) {
    if (!runningAs("winlogon.exe")) return;
    reader->expect(sim::Person::types({kSignaturePin}));
    const PadWatch watch;
    ASSERT_EQ(nrv_promptLogin(*ctx, NrvRole::Role3), VXR_OK);
    EXPECT_THAT(PadWatch::shown, IsEmpty());
}

TEST_F(PinPadNotices, TheUnblockOnThePadLeavesNoOverrideBehind) {
    bind(sim::Variant::plus(), {.kind = sim::ReaderKind::PinPad});
    blockPin(NrvRole::User, ascii(sim::kUserPin));
    ASSERT_EQ(nrv_LoginRole(*ctx, NrvRole::Admin, view(countingBytes(24, 1))), VXR_OK);
    reader->expect(sim::Person::types({kNewPin, kNewPin}));
    const PadWatch watch;
    ASSERT_EQ(nrv_promptChangePin(*ctx, NrvRole::User), VXR_OK);
    EXPECT_THAT(PadWatch::shown, ElementsAre(L"Change the User PIN via the PIN Pad reader.: Change the User PIN via "
                                             L"the PIN Pad reader."));
    expectReplaced(NrvRole::User, ascii(sim::kUserPin), ascii(kNewPin));
    // A later unblock on this thread must log the administrator in again.
    EXPECT_EQ(propGetIntOrZero("PINpadUnlock"), 0U);
}

// The touch sensor's dialog stays away for half a minute after the holder last touched it.
class TouchNotice : public PinContextTest {
protected:
    void SetUp() override { bind(sim::Variant::plus()); }

    static DWORD& now() {
        static DWORD ticks = 1000000;
        return ticks;
    }
    std::vector<std::wstring> shownWhileWaiting() {
        ShowTSProgress(*ctx);
        std::vector<std::wstring> shown = visibleDialogs();
        return shown;
    }

    const ImportPatch clock{"GetTickCount", +[]() -> DWORD { return now(); }};
};

TEST_F(TouchNotice, IsShownUntilTheTouchAndNotAgainForThirtySeconds) {
    const std::wstring touch = L"Touch Sense Device: Touch the token to complete the operation.";
    EXPECT_THAT(shownWhileWaiting(), ElementsAre(touch));
    HideTSProgress(false);
    EXPECT_THAT(visibleDialogs(), IsEmpty());
    EXPECT_THAT(shownWhileWaiting(), ElementsAre(touch));  // no touch was recorded
    HideTSProgress(true);

    now() += 30000;
    EXPECT_THAT(shownWhileWaiting(), IsEmpty());
    HideTSProgress(false);
    now() += 1;
    EXPECT_THAT(shownWhileWaiting(), ElementsAre(touch));
    HideTSProgress(true);
}

}  // namespace
