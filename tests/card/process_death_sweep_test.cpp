#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "card/process_death.h"
#include "support/card_test.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

// Every eleventh command by default, which keeps each card within CTest's minute, from a start that
// QUILLON_SWEEP_OFFSET moves; QUILLON_FAULT_STRIDE=1 takes every one, and QUILLON_FAULT_AT=N starts at N.
size_t setting(const char* name, size_t otherwise) {
    const char* value = std::getenv(name);
    const size_t number = value != nullptr ? std::strtoul(value, nullptr, 10) : 0;
    return number > 0 ? number : otherwise;
}

// The processes that the test starts find the card through this file.
class SharedCard : Pinned {
public:
    explicit SharedCard(const std::string& kind)
        : file_((sandboxFolder() / "card.state").string()),
          reader_(sim::plugReader(death::newCard(kind), {.stateFile = file_})) {
        SetEnvironmentVariableA("QUILLON_SIM_STATE", file_.c_str());
    }
    ~SharedCard() { SetEnvironmentVariableA("QUILLON_SIM_STATE", nullptr); }

    sim::Reader& reader() { return *reader_; }

private:
    std::string file_;
    std::unique_ptr<sim::Reader> reader_;
};

ProcessResult changes(size_t endAt) {
    return runProcess(hostPath("dying_changes"), {"change", std::to_string(endAt)});
}

class ProcessDeath : public testing::TestWithParam<const char*> {
protected:
    // Ends the changes before each command in turn, each time on a new card with no cache file, and judges what
    // `afterDeathAt` finds then.
    void sweep(const std::function<ProcessResult(size_t nth)>& afterDeathAt) {
        SharedCard card(GetParam());
        const ProcessResult undisturbed = changes(0);
        ASSERT_EQ(undisturbed.exitCode, 0U) << undisturbed.output;
        const size_t commands = std::strtoul(undisturbed.output.c_str(), nullptr, 10);
        ASSERT_GT(commands, 0U);
        const ProcessResult afterwards = runProcess(hostPath("dying_changes"), {"check"});
        ASSERT_EQ(afterwards.exitCode, 0U) << afterwards.output;

        const size_t stride = setting("QUILLON_FAULT_STRIDE", 11);
        const size_t first = 1 + setting("QUILLON_SWEEP_OFFSET", 0) % stride;
        for (size_t nth = setting("QUILLON_FAULT_AT", first); nth <= commands; nth += stride) {
            SCOPED_TRACE("ended before command " + std::to_string(nth) + " of " + std::to_string(commands));
            card.reader().insert(death::newCard(GetParam()));
            std::filesystem::remove_all(sandboxFolder() / "Vexor.cache");
            std::filesystem::create_directory(sandboxFolder() / "Vexor.cache");
            const ProcessResult found = afterDeathAt(nth);
            EXPECT_EQ(found.exitCode, 0U) << found.output;
            if (HasFailure()) break;
        }
    }

    static ProcessResult endedAt(size_t nth) {
        const ProcessResult ended = changes(nth);
        EXPECT_EQ(ended.exitCode, death::kEnded) << ended.output;
        return ended;
    }

    // A process that read the whole card before the other process began, through the context that `mode` says.
    void sweepAfterAReader(const std::string& mode) {
        const std::filesystem::path ready = sandboxFolder() / "warm.ready";
        const std::filesystem::path go = sandboxFolder() / "warm.go";
        sweep([&](size_t nth) {
            std::filesystem::remove(ready);
            std::filesystem::remove(go);
            ChildProcess reader(hostPath("dying_changes"), {mode, ready.string(), go.string()});
            for (int waited = 0; !std::filesystem::exists(ready) && waited < 4500; ++waited) Sleep(10);
            EXPECT_TRUE(std::filesystem::exists(ready));
            (void)endedAt(nth);
            std::ofstream(go).close();
            return reader.wait();
        });
    }
};

// A process is ended at each command of the changes in turn. A new process must then read the card as it is, from the
// cache file that the last one left and without it, and a write must reach the card.
TEST_P(ProcessDeath, LeavesNoCacheThatDisagreesWithTheCard) {
    sweep([](size_t nth) {
        if (ProcessResult ended = endedAt(nth); ended.exitCode != death::kEnded) return ended;
        return runProcess(hostPath("dying_changes"), {"check"});
    });
}

// So must a context that read the whole card before the other process began, and that kept it in memory since.
TEST_P(ProcessDeath, LeavesNoStaleAnswerInAContextThatLivesOn) {
    sweepAfterAReader("warm");
}

// And a new context of a process that read it all before, which remembers what the cache file held then.
TEST_P(ProcessDeath, LeavesNoStaleAnswerInANewContextOfAProcessThatReadTheCard) {
    sweepAfterAReader("anew");
}

INSTANTIATE_TEST_SUITE_P(, ProcessDeath, testing::Values("plus", "plus-sm", "cc", "virtual", "net"), cardTestName);

}  // namespace
