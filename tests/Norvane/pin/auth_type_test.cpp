/*
 * Checks how the driver decides between a PIN typed by the caller and one entered on the reader's
 * pad, for an ordinary reader, a pad, and a pad with an applet that verifies with INS 20.
 * kindFor() folds the decision and its failure into one value, which the tests compare directly.
 * The last two tests belong together: the first fixes which pairs of PINs nrv_authenticatesAlike
 * calls alike, and the second asks nrv_howToAuthenticate whether it really answers the same for
 * such pairs.
 */
#include <gtest/gtest.h>

#include <string>

#include "Norvane/pin/auth_type.h"
#include "support/pin_context.h"

namespace {

const Bytes kUserPin = ascii(sim::kUserPin);

// Used in failure messages, where "none" for a missing PIN must stay distinct from "0" for an
// empty one.
std::string lengthOf(const OptionalPin& pin) {
    return pin ? std::to_string(pin->size()) : "none";
}

class AuthKind : public PinContextTest {
protected:
    void bindPinPad(sim::Variant variant = sim::Variant::plus()) { bind(variant, {.kind = sim::ReaderKind::PinPad}); }

    // The kind, or the failure as a kind of its own.
    std::variant<AuthType, VxResult> kindFor(NrvRole role, OptionalPin pin) {
        AuthType type{};
        const VxResult result = nrv_howToAuthenticate(*ctx, role, pin, type);
        // Variants are equal when they hold the same alternative and the same value, so a failure
        // cannot pass for a kind even if their numbers agree.
        if (result != VXR_OK) return result;
        return type;
    }
};

TEST_F(AuthKind, AnOrdinaryReaderTakesTypedPins) {
    bind(sim::Variant::plus());
    EXPECT_EQ(kindFor(NrvRole::User, std::nullopt), (std::variant<AuthType, VxResult>(AuthType::Regular)));
    EXPECT_EQ(kindFor(NrvRole::User, view(kUserPin)), (std::variant<AuthType, VxResult>(AuthType::Regular)));
    // An empty view is a PIN that was given but has no characters. It is refused, whereas
    // std::nullopt just says that no PIN was given.
    EXPECT_EQ(kindFor(NrvRole::User, ByteView()), (std::variant<AuthType, VxResult>(CKR_ARGUMENTS_BAD)));
    EXPECT_EQ(kindFor(NrvRole::Admin, std::nullopt), (std::variant<AuthType, VxResult>(AuthType::Regular)));
    EXPECT_EQ(kindFor(static_cast<NrvRole>(0x80), std::nullopt), (std::variant<AuthType, VxResult>(CKR_ARGUMENTS_BAD)));

    // Both outputs start as the opposite of what is expected, so a call that returns VXR_OK
    // without writing them fails the test. The pad tests below do the same.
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
    // The pad serves the user here; the administrator on the same reader still gets the regular
    // kind.
    EXPECT_EQ(kindFor(NrvRole::Admin, std::nullopt), (std::variant<AuthType, VxResult>(AuthType::Regular)));

    bool external = false;
    bool required = true;
    ASSERT_EQ(nrv_isRoleUsingProtectedAuthenticationPath(*ctx, NrvRole::User, false, external, &required), VXR_OK);
    EXPECT_TRUE(external);
    EXPECT_FALSE(required);

    AuthType change{};
    // With neither the old nor the new PIN given, the change goes to the pad as a login would.
    ASSERT_EQ(nrv_howToChangePin(*ctx, NrvRole::User, false, std::nullopt, std::nullopt, change), VXR_OK);
    EXPECT_EQ(change, AuthType::PinPad);
}

TEST_F(AuthKind, AnAppletThatVerifiesWithIns20TakesNoTypedPinOnAPad) {
    sim::Variant variant = sim::Variant::plusSm();  // applets before 4.5 have no such option
    variant.fullSecureMessaging = false;            // under which the pad could not reach the card at all
    variant.verifyWithIns20 = true;
    bindPinPad(variant);
    EXPECT_EQ(kindFor(NrvRole::User, std::nullopt), (std::variant<AuthType, VxResult>(AuthType::PinPad)));
    // The same typed PIN gave Regular on the pad in the test before; with this applet it is an
    // argument error instead of being quietly ignored.
    EXPECT_EQ(kindFor(NrvRole::User, view(kUserPin)), (std::variant<AuthType, VxResult>(CKR_ARGUMENTS_BAD)));

    bool external = false;
    bool required = false;
    ASSERT_EQ(nrv_isRoleUsingProtectedAuthenticationPath(*ctx, NrvRole::User, false, external, &required), VXR_OK);
    EXPECT_TRUE(external);
    // The pair (external, required) now has its third form: (false, true) on the ordinary reader,
    // (true, false) on the pad that also takes a typed PIN, and (true, true) here.
    EXPECT_TRUE(required);
}

TEST_F(AuthKind, ChangesNeedBothPinsAndUnblocksByTheAdministratorNoOldOne) {
    bind(sim::Variant::plus());
    AuthType type{};
    EXPECT_EQ(nrv_howToChangePin(*ctx, NrvRole::User, false, ByteView(), view(kUserPin), type), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(nrv_howToChangePin(*ctx, NrvRole::User, false, view(kUserPin), ByteView(), type), CKR_ARGUMENTS_BAD);
    // The third argument marks an unblock by the administrator. An old PIN is then refused even if
    // it is right, and std::nullopt has to stand in its place, as the next call shows.
    EXPECT_EQ(nrv_howToChangePin(*ctx, NrvRole::User, true, view(kUserPin), view(kUserPin), type), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(nrv_howToChangePin(*ctx, NrvRole::User, true, std::nullopt, view(kUserPin), type), VXR_OK);
    EXPECT_EQ(type, AuthType::Regular);
}

// nrv_howToAuthenticate tells a missing PIN, an empty one, one of a session value's size and any other length apart,
// and nothing more: where two PINs fall in one class, its answer for one holds for the other.
TEST(AuthenticatesAlike, SortsPinsByTheClassesThatTheDecisionTells) {
    // Lengths 1, 4, 7 and 24 fall in one class, and 8, the size of a session value, forms another.
    // That is why a 7-character PIN is like a 24-byte key but not like an 8-byte value.
    const Bytes one(1, '1');
    const Bytes typed = ascii("2468");
    const Bytes seven(7, '7');
    const Bytes session(8, '8');
    const Bytes key(24, 0x11);
    struct Case {
        OptionalPin first;
        OptionalPin second;
        bool alike;
        const char* what;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, "no PIN either time"},
        {ByteView(), ByteView(), true, "two empty PINs"},
        {view(typed), view(key), true, "an administrator's typed PIN and its key"},
        {view(one), view(seven), true, "two short PINs"},
        {view(session), view(session), true, "two session values"},
        {std::nullopt, ByteView(), false, "no PIN and an empty one"},
        {std::nullopt, view(typed), false, "no PIN and a typed one"},
        {ByteView(), view(key), false, "an empty PIN whose linked value is not empty"},
        {view(seven), view(session), false, "a PIN and a session value"},
        {view(session), view(key), false, "a session value and a key"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nrv_authenticatesAlike(c.first, c.second), c.alike) << c.what;
        // Asking in both orders shows that the answer does not depend on which PIN comes first.
        EXPECT_EQ(nrv_authenticatesAlike(c.second, c.first), c.alike) << c.what;
    }
}

// The same, asked of the decision itself: on each kind of reader, for the user with and without a session value,
// two PINs that the classes call alike get one answer.
TEST_F(AuthKind, PinsOfOneClassAuthenticateAlike) {
    // The same variant as in the INS 20 test, with full secure messaging off so that the pad can
    // reach the card.
    sim::Variant ins20 = sim::Variant::plusSm();
    ins20.fullSecureMessaging = false;
    ins20.verifyWithIns20 = true;
    // The sizes 7 and 9 sit on either side of the session value's 8, where a wrong length
    // comparison would show.
    const Bytes lengths[] = {Bytes(1, '1'), Bytes(4, '4'), Bytes(7, '7'), Bytes(8, '8'), Bytes(9, '9'), Bytes(24, 2)};
    std::vector<OptionalPin> pins = {std::nullopt, ByteView()};
    // The entries of pins are views of these arrays, so lengths has to live as long as pins is in
    // use.
    for (const Bytes& pin : lengths) pins.emplace_back(view(pin));

    for (const bool pad : {false, true}) {
        for (const sim::Variant& variant : {sim::Variant::plus(), ins20}) {
            pad ? bindPinPad(variant) : bind(variant);
            for (const bool session : {false, true}) {
                ctx->login.msSession = session;
                for (const OptionalPin& first : pins) {
                    for (const OptionalPin& second : pins) {
                        // Of the 8 x 8 pairs, 28 are alike: one each for no PIN, the empty PIN and
                        // the 8-byte value, and 5 x 5 for the lengths 1, 4, 7, 9 and 24. The
                        // others may get different answers and are passed over.
                        if (!nrv_authenticatesAlike(first, second)) continue;
                        EXPECT_EQ(kindFor(NrvRole::User, first), kindFor(NrvRole::User, second))
                            << "pad " << pad << ", session " << session << ", lengths " << lengthOf(first) << " and "
                            << lengthOf(second);
                    }
                }
            }
        }
    }
}

}  // namespace
