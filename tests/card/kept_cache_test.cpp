#include <filesystem>

#include "support/card_test.h"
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
        bind(card);
        ASSERT_EQ(provider->readFile("mscp", "x").value(), kOld);
    }

    // As a process leaves it that died in the middle of a change: the card changed, its cache file withdrawn.
    void changeBehindTheCache() {
        reader->edit([](sim::CardImage& card) { card.putFile("mscp", "x", kNew); });
        for (const auto& file : std::filesystem::directory_iterator(sandboxFolder() / "Vexor.cache")) {
            std::filesystem::remove(file.path());
        }
    }
};

TEST_P(KeptCache, SeesWhatAnotherContextWroteUnderTheSameMarker) {
    const std::unique_ptr<Provider> other = anotherContext();
    ASSERT_EQ(other->login(), kOk);
    ASSERT_EQ(other->writeFile("mscp", "x", kNew), kOk);
    EXPECT_EQ(provider->readFile("mscp", "x").value(), kNew);
}

TEST_P(KeptCache, ReadsTheCardWhenTheFileHasBeenWithdrawn) {
    changeBehindTheCache();
    EXPECT_EQ(provider->readFile("mscp", "x").value(), kNew);
    EXPECT_EQ(anotherContext()->readFile("mscp", "x").value(), kNew);
}

// With the shared cache turned off the card answers, though the file and memory still hold what it held before.
TEST_P(KeptCache, ReadsTheCardOnceTheCacheIsTurnedOff) {
    setSetting("EnablePubCache", 0);
    reader->edit([](sim::CardImage& card) { card.putFile("mscp", "x", kNew); });
    EXPECT_EQ(provider->readFile("mscp", "x").value(), kNew);
}

INSTANTIATE_TEST_SUITE_P(, KeptCache, testing::Values("plus", "net"), cardTestName);

}  // namespace
