// The main of every test program: GoogleTest's own, with a sandbox around each test.
#include <gmock/gmock.h>

#include <optional>

#include "support/guarded_cache_check.h"
#include "support/sandbox.h"

namespace {

class SandboxPerTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { sandbox_.emplace(); }
    void OnTestEnd(const testing::TestInfo&) override { sandbox_.reset(); }

    std::optional<Sandbox> sandbox_;
};

// However this process ends, the processes that it started end with it.
void tieChildrenToThisProcess() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {
        .BasicLimitInformation = {.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE}};
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    AssignProcessToJobObject(job, GetCurrentProcess());
}

}  // namespace

int main(int argc, char** argv) {
    tieChildrenToThisProcess();
    testing::InitGoogleMock(&argc, argv);
    // The child of a death test calls no listener, so it joins its parent's sandbox here.
    std::optional<Sandbox> parentsSandbox;
    if (testing::internal::InDeathTestChild()) parentsSandbox.emplace();
    testing::UnitTest::GetInstance()->listeners().Append(new SandboxPerTest);
    // Ends of tests reach the listeners in the reverse order, so this one searches the sandbox before it goes.
    testing::UnitTest::GetInstance()->listeners().Append(newGuardedCacheCheck());
    return RUN_ALL_TESTS();
}
