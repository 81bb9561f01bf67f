/*
 * Puts a user PIN, a new PIN, an administrator key and a session PIN through login, PIN change and
 * session creation, then checks that none of them was traced in clear. It runs once for a plus
 * card and once for a cc card.
 */
#include <gtest/gtest.h>

#include "Norvane/pin/change.h"
#include "Norvane/pin/session_pin.h"
#include "support/pin_context.h"
#include "support/trace_reader.h"

namespace {

class TracedPins : public PinContextTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { bind(sim::Variant::named(GetParam())); }
};

TEST_P(TracedPins, NoPinOrKeyIsTracedInClear) {
    // The steps below run only where runningTraced() is true; otherwise the test returns here.
    if (!runningTraced()) return;
    const Bytes userPin = ascii(sim::kUserPin);
    const Bytes newPin = ascii("80604020");
    const Bytes adminKey = countingBytes(24, 1);
    EXPECT_EQ(login(NrvRole::User, ascii("13572468")), CKR_PIN_INCORRECT);
    ASSERT_EQ(login(NrvRole::User, userPin), VXR_OK);
    ASSERT_EQ(login(NrvRole::Admin, adminKey), VXR_OK);
    ASSERT_EQ(nrv_setPin(*ctx, NrvRole::User, view(userPin), view(newPin), kKeepMaxTries), VXR_OK);
    SessionPin session;
    // The PIN has just been changed, so the session has to be opened with the new one.
    ASSERT_EQ(nrv_genMsSession(*ctx, NrvRole::User, view(newPin), session), VXR_OK);

    EXPECT_TRUE(neverTracedInClear(userPin));
    EXPECT_TRUE(neverTracedInClear(newPin));
    EXPECT_TRUE(neverTracedInClear(adminKey));
    EXPECT_TRUE(neverTracedInClear(toBytes(session.view())));
}

INSTANTIATE_TEST_SUITE_P(, TracedPins, testing::Values("plus", "cc"), cardTestName);

}  // namespace
