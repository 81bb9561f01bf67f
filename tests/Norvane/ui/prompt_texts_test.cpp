// What the prompts say for each role: the keyboard prompt by the purpose in the card's PIN information, the pin pad's
// by the role's place on the card.
#include <gmock/gmock.h>

#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/ui/prompt.h"
#include "support/holder.h"
#include "support/pin_context.h"

namespace {

struct TextCase {
    const char* card;
    NrvRole role;
    std::wstring_view keyboard;
    std::wstring_view pinPad;
};

class PromptTexts : public PinContextTest, public testing::WithParamInterface<TextCase> {
protected:
    void SetUp() override { bind(sim::Variant::named(GetParam().card)); }
};

TEST_P(PromptTexts, NameTheRole) {
    PromptText keyboard;
    ASSERT_EQ(getMessage(*ctx, GetParam().role, keyboard), VXR_OK);
    EXPECT_EQ(keyboard.view(), GetParam().keyboard);
    EXPECT_EQ(getMessageForPinpad(*ctx, GetParam().role, false).view(), GetParam().pinPad);
}

INSTANTIATE_TEST_SUITE_P(, PromptTexts,
                         testing::Values(TextCase{"plus", NrvRole::User, L"Enter the Primary Card PIN.",
                                                  L"Enter the User PIN via the PIN Pad reader."},
                                         TextCase{"plus", NrvRole::Admin, L"Enter the Administrator PIN.",
                                                  L"Enter the Administrator PIN via the PIN Pad reader."},
                                         TextCase{"plus", NrvRole::Role3, L"Enter the Authentication PIN.",
                                                  L"Enter the Role#3 PIN via the PIN Pad reader."},
                                         TextCase{"plus", NrvRole::Role4, L"Enter the Authentication PIN.",
                                                  L"Enter the Role#4 PIN via the PIN Pad reader."},
                                         TextCase{"plus", NrvRole::Role7, L"Enter the Authentication PIN.",
                                                  L"Enter the Role#7 PIN via the PIN Pad reader."},
                                         TextCase{"cc", NrvRole::Role3, L"Enter the Digital Signature PIN.",
                                                  L"Enter the Digital Signature PIN via the PIN Pad reader."},
                                         TextCase{"cc", NrvRole::Role4, L"Enter the Unblock User PIN.",
                                                  L"Enter the Digital Signature PUK via the PIN Pad reader."}),
                         [](const testing::TestParamInfo<TextCase>& info) {
                             return std::string(info.param.card) + "_role" +
                                    std::to_string(nrv_roleToIndex(info.param.role) + 1);
                         });

using RolePrompts = PinContextTest;

TEST_F(RolePrompts, NamesThePinByItsPurpose) {
    bind(sim::Variant::cc());
    PromptText text;
    ASSERT_EQ(getLockedMessage(*ctx, NrvRole::Role3, text), VXR_OK);
    EXPECT_EQ(text.view(), L"Digital Signature PIN is locked.");
    EXPECT_EQ(getMessageForPinpad(*ctx, NrvRole::Role3, true).view(),
              L"Change the Digital Signature PIN via the PIN Pad reader.");
}

// A purpose that the card's record has but the driver does not know is spoken of as a PIN.
TEST_F(RolePrompts, AnUnknownPurposeIsJustAPin) {
    bind(sim::Variant::plus());
    AllPinInfo all;
    ASSERT_EQ(nrv_LoginRole(*ctx, NrvRole::Admin, view(countingBytes(24, 1))), VXR_OK);
    ASSERT_EQ(nrv_getStoredPinInfo(*ctx, all), VXR_OK);
    all[nrv_roleToIndex(NrvRole::Role3)].purpose = 9;
    ASSERT_EQ(nrv_setPinInfo(*ctx, all), VXR_OK);
    PromptText text;
    ASSERT_EQ(getMessage(*ctx, NrvRole::Role3, text), VXR_OK);
    EXPECT_EQ(text.view(), L"Enter the PIN.");
    ASSERT_EQ(getLockedMessage(*ctx, NrvRole::Role3, text), VXR_OK);
    EXPECT_EQ(text.view(), L"PIN is locked.");
}

// Windows asks for the user's PIN itself: the driver opens no dialog for it, and the card sees no command.
TEST_F(RolePrompts, TheUsersPinIsNotAskedForHere) {
    bind(sim::Variant::plus());
    reader->clearHistory();
    const Holder holder({Holder::type(std::string(sim::kUserPin))});
    EXPECT_EQ(nrv_promptLogin(*ctx, NrvRole::User), CKR_USER_NOT_LOGGED_IN);
    EXPECT_THAT(holder.seen(), testing::IsEmpty());
    EXPECT_FALSE(reader->status().verified.contains(sim::kUser));
}

}  // namespace
