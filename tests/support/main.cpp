// The main of every test program: GoogleTest's own, with a sandbox around each test.
#include <gmock/gmock.h>

#include <optional>

#include "support/sandbox.h"

namespace {

class SandboxPerTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { sandbox_.emplace(); }
    void OnTestEnd(const testing::TestInfo&) override { sandbox_.reset(); }

    std::optional<Sandbox> sandbox_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new SandboxPerTest);
    return RUN_ALL_TESTS();
}
