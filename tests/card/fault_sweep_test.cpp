#include <gmock/gmock.h>

#include "card/fault_scenario.h"
#include "support/card_test.h"

namespace {

class FaultScenarioRun : public testing::TestWithParam<const char*> {};

// Undisturbed, every step succeeds and the card works afterwards.
TEST_P(FaultScenarioRun, EveryStepSucceedsOnACardThatBehaves) {
    const auto reader = sim::plugReader(FaultScenario::newCard(GetParam()));
    FaultScenario scenario(*reader);
    scenario.run();
    EXPECT_TRUE(scenario.succeeded());
    EXPECT_EQ(reader->card().pins.at(sim::kUser).value, FaultScenario::kNewPin);
    scenario.expectCardStillWorks();
}

INSTANTIATE_TEST_SUITE_P(, FaultScenarioRun, testing::Values("plus-sm", "net"), cardTestName);

}  // namespace
