#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "support/card_test.h"

namespace {

// The contexts of one reader share what is learnt of its card and the card's one secure session: each takes them over
// when its call begins and hands them on when it ends, so that none ever works with another's stale copy.
TEST(SharedFacts, ContextsOfOneReaderTakeTurnsWithOneSecureSession) {
    const auto reader = sim::plugReader(sim::Variant::plusSm());
    std::vector<std::unique_ptr<Provider>> contexts;
    size_t firstContextsCommands = 0;
    for (int i = 0; i < 3; ++i) {
        contexts.push_back(std::make_unique<Provider>(*reader));
        ASSERT_EQ(contexts.back()->acquire(), kOk);
        if (i == 0) firstContextsCommands = reader->commands().size();
    }
    CARD_CAPABILITIES caps = {.dwVersion = CARD_CAPABILITIES_CURRENT_VERSION};
    for (const auto& context : contexts) EXPECT_EQ(context->call(&CARD_DATA::pfnCardQueryCapabilities, &caps), kOk);
    contexts.erase(contexts.begin());
    for (const auto& context : contexts) EXPECT_EQ(context->call(&CARD_DATA::pfnCardQueryCapabilities, &caps), kOk);

    EXPECT_EQ(reader->status().sessionsOpened, 1U);
    EXPECT_TRUE(reader->status().secureSession);
    const std::vector<sim::Command> commands = reader->commands();
    const auto lastPlain =
        std::ranges::find_if(commands.rbegin(), commands.rend(), [](const sim::Command& c) { return !c.secure; });
    EXPECT_LT(static_cast<size_t>(commands.rend() - lastPlain), firstContextsCommands)
        << "a later context spoke in plain:\n"
        << sim::describe(commands);
}

// Two threads on two contexts of one reader take turns at the card, whatever the caller does about transactions.
TEST(SharedFacts, ThreadsOnOneReaderTakeTurns) {
    const auto reader = sim::plugReader(sim::Variant::plusSm());
    std::vector<std::unique_ptr<Provider>> contexts;
    for (int i = 0; i < 2; ++i) {
        contexts.push_back(std::make_unique<Provider>(*reader));
        contexts.back()->usesTransactions = false;
        ASSERT_EQ(contexts.back()->acquire(), kOk);
    }
    const Bytes cardid = *reader->card().file("", "cardid");
    std::atomic<int> failures = 0;
    const auto work = [&](Provider& context) {
        for (int round = 0; round < 20; ++round) {
            CARD_FREE_SPACE_INFO space = {.dwVersion = CARD_FREE_SPACE_INFO_CURRENT_VERSION};
            if (context.readFile("", "cardid").result != cardid) ++failures;
            if (context.readFile("", "cardcf").code != kOk) ++failures;
            if (context.call(&CARD_DATA::pfnCardQueryFreeSpace, 0, &space) != kOk) ++failures;
        }
    };
    std::thread other(work, std::ref(*contexts[1]));
    work(*contexts[0]);
    other.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(reader->status().sessionsOpened, 1U);
}

}  // namespace
