// The program behind `make demo`, which a new developer runs first.
#include <gmock/gmock.h>

#include "support/child_process.h"
#include "support/files.h"

namespace {

TEST(Demo, EnrolsAndLogsOnWithTheShippedDll) {
    const std::filesystem::path demo = shippedDllPath().parent_path().parent_path() / "examples" / "demo.exe";
    const ProcessResult run = runProcess(demo, {shippedDllPath().string()});

    EXPECT_EQ(run.exitCode, 0U) << run.output;
    EXPECT_THAT(run.output, testing::HasSubstr("verify the signature"));
}

}  // namespace
