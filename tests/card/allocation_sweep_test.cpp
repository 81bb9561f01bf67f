// Enrolment, logon and a PIN change while one allocation of the DLL fails, for each allocation in turn. Every call
// must come back, fail with an error where it could not do its work, and leave nothing behind: the card works with a
// new context afterwards, and the DLL's blocks and the process's handles end where they began.
//
// A test run takes every kStride-th allocation, from where QUILLON_SWEEP_OFFSET says; QUILLON_FULL_SWEEPS=1 in its
// environment takes each one. The sweep is cut into as many shards whichever it takes, each a test of its own that
// ends well within CTest's minute, so that the tests that CTest found when it was built take every allocation.

#include <gmock/gmock.h>

#include <cstdlib>

#include "card/fault_scenario.h"
#include "support/allocation_faults.h"
#include "support/card_test.h"
#include "support/child_process.h"

namespace {

constexpr size_t kStride = 23;
constexpr size_t kShards = 64;

size_t stride() {
    return sweepSetting("QUILLON_FULL_SWEEPS", 0) == 1 ? 1 : kStride;
}

struct Sweep {
    const char* card;
    size_t shard;
};

std::string sweepName(const testing::TestParamInfo<Sweep>& info) {
    std::string name = info.param.card;
    std::ranges::replace(name, '-', '_');
    return name + "_" + std::to_string(info.param.shard);
}

class AllocationSweep : public testing::TestWithParam<Sweep> {
protected:
    // One run of the scenario on a new card in the same reader: the DLL keeps a record of each reader for good.
    void runOnce(size_t failingAllocation) {
        if (reader == nullptr) {
            reader = sim::plugReader(FaultScenario::newCard(GetParam().card));
        } else {
            reader->remove();
            reader->insert(FaultScenario::newCard(GetParam().card));
        }
        FaultScenario scenario(*reader);
        faults.failNth(failingAllocation);
        scenario.run();
        reached = failingAllocation == 0 || faults.failed();
        faults.failNth(0);
        if (failingAllocation == 0) EXPECT_TRUE(scenario.succeeded()) << "the scenario fails undisturbed";
        scenario.expectCardStillWorks();
        if (HasFailure() && !shown) {
            showSteps(scenario);
            shown = true;
        }
    }

    AllocationFaults faults;
    std::unique_ptr<sim::Reader> reader;
    bool reached = false;
    bool shown = false;  // the steps of the first run that went wrong
};

// The host cryptography inside the DLL keeps a cache of the algorithms that it has looked up for the life of the
// process, and how full it is depends on what ran before; the count of blocks begins from a process of its own.
TEST_P(AllocationSweep, AFailedAllocationIsAnErrorAndHarmsNothing) {
    if (!inNewProcess()) return;
    // The first runs set up what the DLL keeps for the process's life, undisturbed and then on its first failure.
    runOnce(0);
    ASSERT_FALSE(HasFailure());
    size_t blocks = 0;
    size_t handles = 0;
    size_t handleGrowths = 0;
    size_t swept = 0;
    size_t failed = 0;
    // Each allocation is tried, also after one has gone wrong; a leak counts at the run that made it.
    const SweepPoints sweep = sweepPoints(stride(), 0, GetParam().shard, kShards);
    for (size_t nth = sweep.first;; nth += sweep.step) {
        const std::string where = "allocation " + std::to_string(nth) + " fails";
        SCOPED_TRACE(where);
        noteSweepPoint(where);
        const size_t failuresBefore = failuresSoFar();
        runOnce(nth);
        if (!reached) break;
        if (swept++ == 0) {
            blocks = faults.blocksInUse();
            handles = processHandles();
        }
        EXPECT_EQ(faults.blocksInUse(), blocks) << "the DLL's blocks piled up";
        blocks = faults.blocksInUse();
        // A path that first fails late in the sweep may open what it keeps for good; a leak grows with the failures.
        if (const size_t now = processHandles(); now > handles) {
            handles = now;
            ++handleGrowths;
        }
        if (failuresSoFar() != failuresBefore) ++failed;
    }
    reportSwept(swept, "allocations", failed);
    EXPECT_GT(swept, 0U) << "the scenario allocates too little";
    EXPECT_LE(handleGrowths, 1U) << "handles piled up";
}

std::vector<Sweep> sweeps() {
    std::vector<Sweep> all;
    for (const char* card : kSweptCards) {
        for (size_t shard = 0; shard < kShards; ++shard) all.push_back({card, shard});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(, AllocationSweep, testing::ValuesIn(sweeps()), sweepName);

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
