/*
 * Plugs a simulated card into a reader, acquires contexts on it through the driver, and answers
 * questions about the commands that the card saw. Every bind replaces both reader and context, and
 * the teardown releases the context before it looks for leaks.
 */
#include "support/card_test.h"

#include "support/sandbox.h"

namespace {

std::string settingsKey(const std::string& section) {
    return R"(SOFTWARE\Quillon\Authentication\KVL\)" + section;
}

}  // namespace

void CardTest::bind(const sim::CardImage& card, const sim::ReaderOptions& options) {
    // The context was built on the reader, so it goes first; the old reader goes before the new
    // one is plugged in.
    provider.reset();
    reader.reset();
    reader = sim::plugReader(card, options);
    provider = anotherContext();
}

void CardTest::bind(const sim::Variant& variant, const sim::ReaderOptions& options) {
    bind(sim::personalise(variant), options);
}

std::unique_ptr<Provider> CardTest::anotherContext() {
    auto context = std::make_unique<Provider>(*reader, driver());
    if (const Code code = context->acquire(); code != kOk) throwFailedCall(code);
    return context;
}

size_t CardTest::commandCount(std::optional<uint8_t> ins) const {
    // An empty `ins` matches every command.
    const auto counts = [&](const sim::Command& command) { return !ins || command.ins == ins; };
    return static_cast<size_t>(std::ranges::count_if(reader->commands(), counts));
}

std::vector<sim::Command> CardTest::commandsOf(uint8_t ins) const {
    std::vector<sim::Command> found;
    std::ranges::copy_if(reader->commands(), std::back_inserter(found),
                         [ins](const sim::Command& command) { return command.ins == ins; });
    return found;
}

void CardTest::TearDown() {
    provider.reset();
    EXPECT_EQ(cspBlocksInUse(), 0U);
    // A test that never bound a card, or whose bind failed to plug one in, has no card to check.
    if (!reader) return;
    if (!cardMayBeDamaged) EXPECT_EQ(sim::inconsistencies(reader->card()), "");
    if (HasFailure()) std::cout << "The card saw:\n" << sim::describe(reader->commands());
}

std::string cardTestName(const testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    // GoogleTest accepts only letters, digits and underscores in a parameter's name, so "a-b"
    // becomes "a_b".
    std::ranges::replace(name, '-', '_');
    return name;
}

void setSetting(const std::string& name, DWORD value, const std::string& section) {
    setRegistryDword(HKEY_LOCAL_MACHINE, settingsKey(section), name, value);
}

void setSetting(const std::string& name, const std::string& value, const std::string& section) {
    setRegistryString(HKEY_LOCAL_MACHINE, settingsKey(section), name, value);
}
