// What the prompt for a role's PIN answers its caller, in either kind of prompt.
#include <gmock/gmock.h>

#include "Norvane/ui/prompt.h"
#include "PROPERTY/settings.h"
#include "support/holder.h"
#include "support/patch.h"
#include "support/pin_context.h"

#include <wincred.h>

namespace {

class RolePrompt : public PinContextTest {
protected:
    void SetUp() override { bind(sim::Variant::cc()); }
};

// The holder is told of the wrong PIN and of the tries that are left; the caller hears that no login was made.
TEST_F(RolePrompt, AWrongPinIsExplainedAndReportedAsNoLogin) {
    const Holder holder({Holder::type("13572468")});
    EXPECT_EQ(nrv_promptLogin(*ctx, NrvRole::Role3), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(), testing::ElementsAre(L"Smart Card PIN: Enter the Digital Signature PIN.",
                                                    L"PIN Error: You entered an incorrect PIN.\nNumber of retries: 4"));
    EXPECT_EQ(triesLeft(NrvRole::Role3), 4U);
}

TEST_F(RolePrompt, ACancelOfTheLibrarysDialogIsTheHoldersCancel) {
    const Holder holder({Holder::cancel()});
    EXPECT_EQ(nrv_promptLogin(*ctx, NrvRole::Role3), SCARD_W_CANCELLED_BY_USER);
}

// Wine has no credential prompt: this one packs nothing of its own and is cancelled.
BOOL WINAPI packNothing(DWORD, LPWSTR, LPWSTR, PBYTE packed, DWORD* size) {
    packed[0] = 0;
    *size = 1;
    return TRUE;
}

DWORD WINAPI cancelledPrompt(PCREDUI_INFOW, DWORD, ULONG*, LPCVOID, ULONG, LPVOID*, ULONG*, BOOL*, DWORD) {
    return ERROR_CANCELLED;
}

TEST_F(RolePrompt, ACancelOfTheCredentialPromptIsItsOwnError) {
    const ScopedSetting dialogType("DialogType", 1);
    const ExportPatch pack{"credui.dll", "CredPackAuthenticationBufferW", &packNothing};
    const ExportPatch prompt{"credui.dll", "CredUIPromptForWindowsCredentialsW", &cancelledPrompt};
    EXPECT_EQ(nrv_promptLogin(*ctx, NrvRole::Role3), static_cast<VxResult>(ERROR_CANCELLED));
    EXPECT_EQ(triesLeft(NrvRole::Role3), 5U);
}

}  // namespace
