#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Norvane/md/pins.h"
#include "support/bytes.h"
#include "support/pin_context.h"
#include "support/trace_reader.h"

namespace {

using PinLogin = EachPinCard;

// The calls that the first call of `function` made, itself first.
std::vector<TracedRecord> callsWithin(const std::string& function) {
    const std::vector<TracedRecord> records = tracedRecords();
    std::vector<TracedRecord> calls;
    int depth = -1;
    for (const TracedRecord& record : records) {
        if (depth < 0) {
            if (record.kind != TracedRecord::Kind::Call || record.text != function) continue;
            depth = record.depth;
        } else if (record.kind == TracedRecord::Kind::Leave && record.depth == depth) {
            break;
        }
        if (record.kind == TracedRecord::Kind::Call) calls.push_back(record);
    }
    return calls;
}

// How the role authenticates is decided once for the typed PIN, and the value that reaches the card goes the same way.
// The checks of a login from outside the engine stay a step of their own around the login.
TEST_P(PinLogin, DecidesOnceHowTheRoleAuthenticates) {
    if (!runningTraced()) return;
    ASSERT_EQ(nrv_md_loginPin(*ctx, kPinIdUser, view(ascii(sim::kUserPin)), false), VXR_OK);
    ASSERT_TRUE(ctx->login.userLoggedIn);

    const std::vector<TracedRecord> calls = callsWithin("nrv_md_loginPin");
    ASSERT_FALSE(calls.empty());
    int decisions = 0;
    int checksDepth = -1;
    int loginDepth = -1;
    for (const TracedRecord& call : calls) {
        if (call.text == "nrv_howToAuthenticate") ++decisions;
        if (call.text == "nrv_internal_loginRole" && checksDepth < 0) checksDepth = call.depth;
        if (call.text == "nrv_LoginRole" && loginDepth < 0) loginDepth = call.depth;
    }
    EXPECT_EQ(decisions, 1);
    ASSERT_GE(checksDepth, 0);
    EXPECT_EQ(loginDepth, checksDepth + 1);
}

INSTANTIATE_TEST_SUITE_P(, PinLogin, testing::Values("plus", "cc", "net"), cardTestName);

}  // namespace
