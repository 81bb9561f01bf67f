#include <filesystem>
#include <functional>

#include "support/card_test.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/sandbox.h"

namespace {

const Bytes kOld = ascii("as the card was made");
const Bytes kNew = ascii("as somebody changed");  // of the same size, which no file record tells apart

// A context keeps the public cache in memory from one call to the next while the card stays the same one. Whatever
// another context or another process did meanwhile must show at the next call all the same.
class KeptCache : public EachCard<> {
protected:
    void SetUp() override {
        sim::CardImage card = sim::personalise(variant());
        card.putFile("mscp", "x", kOld);
        bind(card, {.stateFile = stateFile_});
        ASSERT_EQ(provider->readFile("mscp", "x").value(), kOld);
    }

    // As a process leaves it that died in the middle of a change: the card changed, its cache file withdrawn.
    void changeBehindTheCache() {
        reader->edit([](sim::CardImage& card) { card.putFile("mscp", "x", kNew); });
        ASSERT_EQ(anotherProcess({"withdraw"}).exitCode, 0U);
    }

    // Each round of a test on a new card, which other processes find through a file of its own.
    void newCard(size_t round) {
        provider.reset();
        reader.reset();
        stateFile_ = (sandboxFolder() / ("card" + std::to_string(round) + ".state")).string();
        SetUp();
    }

    ProcessResult anotherProcess(const std::vector<std::string>& arguments) const {
        SetEnvironmentVariableA("QUILLON_SIM_STATE", stateFile_.c_str());
        ProcessResult result = runProcess(hostPath("cache_changes"), arguments);
        SetEnvironmentVariableA("QUILLON_SIM_STATE", nullptr);
        return result;
    }

    std::string stateFile_ = (sandboxFolder() / "card.state").string();
};

TEST_P(KeptCache, SeesWhatAnotherContextWroteUnderTheSameMarker) {
    const std::unique_ptr<Provider> other = anotherContext();
    ASSERT_EQ(other->login(), kOk);
    ASSERT_EQ(other->writeFile("mscp", "x", kNew), kOk);
    EXPECT_EQ(provider->readFile("mscp", "x").value(), kNew);
}

TEST_P(KeptCache, ReadsTheCardWhenTheFileHasBeenWithdrawn) {
    changeBehindTheCache();
    EXPECT_EQ(anotherContext()->readFile("mscp", "x").value(), kNew);
    EXPECT_EQ(provider->readFile("mscp", "x").value(), kNew);
}

// The cache file in memory stays while no process has changed the file, which every change of it says. A reader holds
// the file open for a moment now and then, and a withdrawal then cuts it.
TEST_P(KeptCache, SeesWhatAnotherProcessDidToTheFile) {
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"wrote it",
         [&] { ASSERT_EQ(anotherProcess({"write", std::string(kNew.begin(), kNew.end()), "0"}).exitCode, 0U); }},
        {"withdrew it", [&] { changeBehindTheCache(); }},
        {"cut it",
         [&] {
             const std::filesystem::path file = *std::filesystem::directory_iterator(sandboxFolder() / "Vexor.cache");
             const UniqueHandle held(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
             ASSERT_TRUE(held);
             changeBehindTheCache();
             ASSERT_TRUE(std::filesystem::exists(file));
         }},
    };
    size_t round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        newCard(++round);
        c.change();
        EXPECT_EQ(anotherContext()->readFile("mscp", "x").value(), kNew) << "in a new context";
        EXPECT_EQ(provider->readFile("mscp", "x").value(), kNew);
    }
}

// A process that is ended at any command of its write leaves this one reading what the card holds.
TEST_P(KeptCache, AnotherProcessEndedInTheMiddleOfAWriteLeavesNoStaleAnswer) {
    const Bytes written(kOld.size(), 'n');  // a new size would be the card's own tearing, between file and record
    const ProcessResult whole = anotherProcess({"write", std::string(written.begin(), written.end()), "0"});
    ASSERT_EQ(whole.exitCode, 0U) << whole.output;
    const size_t commands = std::strtoul(whole.output.c_str(), nullptr, 10);
    ASSERT_GT(commands, 1U);
    for (size_t nth = 1; nth <= commands; ++nth) {
        SCOPED_TRACE("ended before command " + std::to_string(nth));
        newCard(nth);
        ASSERT_EQ(anotherProcess({"write", std::string(written.begin(), written.end()), std::to_string(nth)}).exitCode,
                  77U);
        const Bytes held = reader->card().file("mscp", "x").value();
        EXPECT_EQ(anotherContext()->readFile("mscp", "x").value(), held) << "in a new context";
        EXPECT_EQ(provider->readFile("mscp", "x").value(), held);
    }
}

// With the shared cache turned off the card answers, though the file and memory still hold what it held before.
TEST_P(KeptCache, ReadsTheCardOnceTheCacheIsTurnedOff) {
    setSetting("EnablePubCache", 0);
    reader->edit([](sim::CardImage& card) { card.putFile("mscp", "x", kNew); });
    EXPECT_EQ(provider->readFile("mscp", "x").value(), kNew);
}

INSTANTIATE_TEST_SUITE_P(, KeptCache, testing::Values("plus", "net"), cardTestName);

}  // namespace
