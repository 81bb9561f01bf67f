#include <gtest/gtest.h>

#include "Norvane/pin/auth_type.h"
#include "support/pin_context.h"

namespace {

const Bytes kUserPin = ascii(sim::kUserPin);

class AuthKind : public PinContextTest {
protected:
    void bindPinPad(sim::Variant variant = sim::Variant::plus()) { bind(variant, {.kind = sim::ReaderKind::PinPad}); }

    // The kind, or the failure as a kind of its own.
    std::variant<AuthType, VxResult> kindFor(NrvRole role, OptionalPin pin) {
        AuthType type{};
        const VxResult result = nrv_howToAuthenticate(*ctx, role, pin, type);
        if (result != VXR_OK) return result;
        return type;
    }
};

TEST_F(AuthKind, AnOrdinaryReaderTakesTypedPins) {
    bind(sim::Variant::plus());
    EXPECT_EQ(kindFor(NrvRole::User, std::nullopt), (std::variant<AuthType, VxResult>(AuthType::Regular)));
    EXPECT_EQ(kindFor(NrvRole::User, view(kUserPin)), (std::variant<AuthType, VxResult>(AuthType::Regular)));
    EXPECT_EQ(kindFor(NrvRole::User, ByteView()), (std::variant<AuthType, VxResult>(CKR_ARGUMENTS_BAD)));
    EXPECT_EQ(kindFor(NrvRole::Admin, std::nullopt), (std::variant<AuthType, VxResult>(AuthType::Regular)));
    EXPECT_EQ(kindFor(static_cast<NrvRole>(0x80), std::nullopt), (std::variant<AuthType, VxResult>(CKR_ARGUMENTS_BAD)));

    bool external = true;
    bool required = false;
    ASSERT_EQ(nrv_isRoleUsingProtectedAuthenticationPath(*ctx, NrvRole::User, false, external, &required), VXR_OK);
    EXPECT_FALSE(external);
    EXPECT_TRUE(required);
}

TEST_F(AuthKind, APinPadTakesThePinUnlessOneIsTyped) {
    bindPinPad();
    EXPECT_EQ(kindFor(NrvRole::User, std::nullopt), (std::variant<AuthType, VxResult>(AuthType::PinPad)));
    // This applet's VERIFY takes a typed PIN beside the pad's.
    EXPECT_EQ(kindFor(NrvRole::User, view(kUserPin)), (std::variant<AuthType, VxResult>(AuthType::Regular)));
    EXPECT_EQ(kindFor(NrvRole::Admin, std::nullopt), (std::variant<AuthType, VxResult>(AuthType::Regular)));

    bool external = false;
    bool required = true;
    ASSERT_EQ(nrv_isRoleUsingProtectedAuthenticationPath(*ctx, NrvRole::User, false, external, &required), VXR_OK);
    EXPECT_TRUE(external);
    EXPECT_FALSE(required);

    AuthType change{};
    ASSERT_EQ(nrv_howToChangePin(*ctx, NrvRole::User, false, std::nullopt, std::nullopt, change), VXR_OK);
    EXPECT_EQ(change, AuthType::PinPad);
}

TEST_F(AuthKind, AnAppletThatVerifiesWithIns20TakesNoTypedPinOnAPad) {
    sim::Variant variant = sim::Variant::plusSm();  // applets before 4.5 have no such option
    variant.fullSecureMessaging = false;            // under which the pad could not reach the card at all
    variant.verifyWithIns20 = true;
    bindPinPad(variant);
    EXPECT_EQ(kindFor(NrvRole::User, std::nullopt), (std::variant<AuthType, VxResult>(AuthType::PinPad)));
    EXPECT_EQ(kindFor(NrvRole::User, view(kUserPin)), (std::variant<AuthType, VxResult>(CKR_ARGUMENTS_BAD)));

    bool external = false;
    bool required = false;
    ASSERT_EQ(nrv_isRoleUsingProtectedAuthenticationPath(*ctx, NrvRole::User, false, external, &required), VXR_OK);
    EXPECT_TRUE(external);
    EXPECT_TRUE(required);
}

TEST_F(AuthKind, ChangesNeedBothPinsAndUnblocksByTheAdministratorNoOldOne) {
    bind(sim::Variant::plus());
    AuthType type{};
    EXPECT_EQ(nrv_howToChangePin(*ctx, NrvRole::User, false, ByteView(), view(kUserPin), type), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(nrv_howToChangePin(*ctx, NrvRole::User, false, view(kUserPin), ByteView(), type), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(nrv_howToChangePin(*ctx, NrvRole::User, true, view(kUserPin), view(kUserPin), type), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(nrv_howToChangePin(*ctx, NrvRole::User, true, std::nullopt, view(kUserPin), type), VXR_OK);
    EXPECT_EQ(type, AuthType::Regular);
}

}  // namespace
