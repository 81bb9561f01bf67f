// Calls of the DLL while one of its allocations fails, for each allocation in turn.

#include <gmock/gmock.h>

#include "support/allocation_faults.h"
#include "support/card_test.h"

namespace {

// What the sweep found, one call at a time: each allocation of the call fails in turn.
class FailedAllocations : public EachCard<> {
protected:
    // Runs the call once for each of its allocations, failing that one, and then once more undisturbed; the check
    // follows each run, with nothing failing.
    template <typename Call, typename Check>
    void sweepCall(Call call, Check check) {
        for (size_t nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << "allocation " << nth << " fails");
            faults.failNth(nth);
            const Code code = call();
            const bool reached = faults.failed();
            faults.failNth(0);
            check(code);
            if (!reached) {
                EXPECT_EQ(code, kOk) << "the call fails undisturbed";
                return;
            }
            if (HasFailure()) return;
        }
    }

    AllocationFaults faults;
};

// Memory that runs out before the PIN reaches the card is no wrong PIN, and costs no try.
TEST_P(FailedAllocations, ALoginWithoutMemoryDoesNotCallThePinWrong) {
    bind(variant());
    const uint8_t tryLimit = reader->card().pins.at(sim::kUser).tryLimit;
    sweepCall([&] { return provider->login(ROLE_USER); },
              [&](Code code) {
                  EXPECT_NE(code, SCARD_W_WRONG_CHV);
                  EXPECT_EQ(reader->card().pins.at(sim::kUser).triesLeft, tryLimit);
                  EXPECT_EQ(provider->logout(), kOk);
              });
}

// The DLL keeps what it read from the card in a file that other contexts and processes trust, and that a context
// looks at again when some time has passed. When a call cannot bring that file up to date, no later reader may get the
// content from before the call.
TEST_P(FailedAllocations, AWrittenFileIsNeverReadBackStale) {
    bind(variant());
    ASSERT_EQ(provider->login(ROLE_USER), kOk);
    ASSERT_EQ(provider->readFile("mscp", "cmapfile").code, kOk);  // now in the file of cached content
    Bytes map = reader->card().file("mscp", "cmapfile").value();
    sweepCall(
        [&] {
            ++map.at(2);  // a letter of the first container's name
            return provider->writeFile("mscp", "cmapfile", map);
        },
        [&](Code) {
            Sleep(70);  // long enough for the context to look at the file again
            const Bytes onCard = reader->card().file("mscp", "cmapfile").value();
            EXPECT_EQ(provider->readFile("mscp", "cmapfile").result, onCard);
            EXPECT_EQ(anotherContext()->readFile("mscp", "cmapfile").result, onCard);
        });
}

INSTANTIATE_TEST_SUITE_P(, FailedAllocations, testing::Values("plus-sm", "net"), cardTestName);

}  // namespace
