#include "winscard/control.h"

#include <stdexcept>

#include "perso/personalise.h"
#include "winscard/readers.h"

namespace sim {
namespace {

class TestReader final : public Reader {
public:
    explicit TestReader(std::shared_ptr<Terminal> terminal) : terminal_(std::move(terminal)) {}
    TestReader(const TestReader&) = delete;
    TestReader& operator=(const TestReader&) = delete;
    ~TestReader() override { unplugTerminal(terminal_); }

    std::string name() const override { return terminal_->name(); }

    void insert(const CardImage& card) override { turn().insertCard(card); }

    CardImage remove() override {
        Terminal::Turn now = turn();
        const Card& card = cardIn(now);
        now.removeCard();
        return card.image;
    }

    void reset() override {
        Terminal::Turn now = turn();
        cardIn(now);
        now.resetCard();
    }

    void selectAnotherApplet() override { cardIn(turn()).applet() = {}; }
    void dropSecureSession() override { cardIn(turn()).applet().channel = {}; }

    CardImage card() const override { return turn().slot.card.image; }
    void edit(const std::function<void(CardImage&)>& change) override { change(cardIn(turn()).image); }

    CardStatus status() const override {
        const ChipMemory memory = turn().slot.card.memory;
        const AppletMemory& applet = memory.applet;
        return {applet.selected, applet.channel.step == Handshake::Complete, memory.sessionsOpened, applet.verified,
                applet.sessionKeys.size()};
    }

    bool inTransaction() const override { return turn().inTransaction(); }

    std::vector<Exchange> wire() const override { return turn().script.wire; }
    std::vector<Command> commands() const override { return turn().script.commands; }
    std::chrono::nanoseconds timeInside() const override { return turn().script.timeInside; }

    void clearHistory() override {
        const Terminal::Turn now = turn();
        now.script.wire.clear();
        now.script.commands.clear();
        now.script.timeInside = {};
    }

    void inject(Fault fault) override { turn().script.faults.push_back(std::move(fault)); }
    size_t pendingFaults() const override { return turn().script.faults.size(); }
    void clearFaults() override { turn().script.faults.clear(); }
    void beforeEachExchange(std::function<void(const Exchange&)> hook) override {
        turn().script.hook = std::move(hook);
    }

    void expect(Person next) override { turn().script.person.push_back(std::move(next)); }
    size_t timesPersonWasAsked() const override { return turn().script.timesAsked; }

private:
    Terminal::Turn turn() const { return Terminal::Turn(*terminal_); }

    static Card& cardIn(const Terminal::Turn& now) {
        if (!now.slot.cardPresent) throw std::logic_error("there is no card in the reader");
        return now.slot.card;
    }

    std::shared_ptr<Terminal> terminal_;
};

std::unique_ptr<Reader> plug(const CardImage& card, const ReaderOptions& options) {
    return std::make_unique<TestReader>(plugTerminal(card, options));
}

Reader& standard() {
    static auto* reader = new TestReader(standardTerminal());
    return *reader;
}

constexpr Control kControl = {makeCard, plug, standard};

}  // namespace
}  // namespace sim

const sim::Control* QuillonSimControl() {
    return &sim::kControl;
}
