// The library's PIN dialog on a CC card whose PINs are linked: the holder types the user's PIN for any role, and only
// where the setting allows the dialog to ask for it.
#include <gmock/gmock.h>

#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/ui/pin_dialog.h"
#include "PROPERTY/settings.h"
#include "support/holder.h"
#include "support/pin_context.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string kTyped = "86420135";
const Bytes kLinkedPin = ascii(kTyped);

class LinkedPrompt : public PinContextTest {
protected:
    void SetUp() override {
        bind(sim::Variant::cc());
        ASSERT_EQ(login(NrvRole::Admin, countingBytes(24, 1)), VXR_OK);
        ASSERT_EQ(login(NrvRole::Role4, ascii(sim::kPuk)), VXR_OK);
        ASSERT_EQ(nrv_pinLinkRoles(*ctx, {.source = NrvRole::Admin, .target = NrvRole::Role4},
                                   view(ascii("Quillon-Admin-1"))),
                  VXR_OK);
        ASSERT_EQ(login(NrvRole::User, ascii(sim::kUserPin)), VXR_OK);
        ASSERT_EQ(login(NrvRole::Role3, ascii(sim::kSignaturePin)), VXR_OK);
        ASSERT_EQ(nrv_pinLinkRoles(*ctx, {.source = NrvRole::Role3, .target = NrvRole::User}, view(kLinkedPin)),
                  VXR_OK);
        (void)nrv_LogoutRole(*ctx, NrvRole::All);
        newCall();
    }

    VxResult prompt(NrvRole role, TypedPin& pin) { return nrv_credUiPrompt(*ctx, role, pin); }
};

TEST_F(LinkedPrompt, NoDialogAsksForALinkedPinUnlessTheSettingAllowsIt) {
    const Holder holder({Holder::type(kTyped)});
    TypedPin pin;
    EXPECT_EQ(prompt(NrvRole::Role3, pin), SCARD_W_SECURITY_VIOLATION);
    EXPECT_THAT(holder.seen(), IsEmpty());
}

TEST_F(LinkedPrompt, TheDialogAsksForTheUsersPinInPlaceOfTheSignaturePin) {
    const ScopedSetting allowed("EnableMDPinUIForLinkedMode", 1);
    const Holder holder({Holder::type(kTyped)});
    TypedPin pin;
    ASSERT_EQ(prompt(NrvRole::Role3, pin), VXR_OK);
    EXPECT_EQ(Bytes(pin.view().begin(), pin.view().end()), kLinkedPin);
    EXPECT_THAT(holder.seen(), ElementsAre(L"Smart Card PIN: Enter the Primary Card PIN."));
}

// A locked PIN is said to be locked, whatever the setting: typing the user's PIN could not help.
TEST_F(LinkedPrompt, ALockedPinIsReportedBeforeTheLinksAreConsidered) {
    for (int i = 0; i < 5; ++i) (void)nrv_authenticateRole(*ctx, NrvRole::Role3, view(ascii("13572468")));
    ASSERT_EQ(reader->card().pins.at(sim::kSignatureRole).triesLeft, 0);
    const Holder holder;
    TypedPin pin;
    EXPECT_EQ(prompt(NrvRole::Role3, pin), SCARD_W_CHV_BLOCKED);
    EXPECT_THAT(holder.seen(), ElementsAre(L"PIN Error: Digital Signature PIN is locked."));
}

}  // namespace
