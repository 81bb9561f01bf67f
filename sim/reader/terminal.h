// One reader as the resource manager runs it: its card, who has the transaction, and what tests have arranged.
// Calls of the PC/SC side throw `PcscError`.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "reader/desk.h"
#include "reader/state_file.h"

namespace sim {

// What a card handle knows about its card.
struct Link {
    uint32_t shareMode = 0;
    uint32_t protocol = 0;
    uint16_t cardEvents = 0;
    uint32_t resets = 0;
};

struct Presence {
    bool cardPresent = false;
    uint16_t cardEvents = 0;
    bool inUse = false;
    bool exclusive = false;
    Bytes atr;
};

// What a test has arranged, and what it may look at afterwards. It belongs to one process.
struct Script {
    std::vector<Exchange> wire;
    std::vector<Command> commands;
    std::chrono::nanoseconds timeInside{};
    std::vector<Fault> faults;
    std::function<void(const Exchange&)> hook;
    std::deque<Person> person;
    size_t timesAsked = 0;
};

class Terminal {
public:
    // The terminal's state, for one thread of one process at a time.
    class Turn {
    public:
        explicit Turn(Terminal& terminal);
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

        void insertCard(const CardImage& image);
        void removeCard();
        void resetCard();
        bool inTransaction() const { return terminal_.owner_ != nullptr; }

        Slot& slot;
        Script& script;

    private:
        Terminal& terminal_;
        std::unique_lock<std::mutex> lock_;
    };

    Terminal(const CardImage& card, const ReaderOptions& options);

    const std::string& name() const { return name_; }
    void unplug();

    Presence presence();
    void connect(Link& link, uint32_t shareMode, uint32_t protocols, uint32_t disposition);
    void disconnect(Link& link, uint32_t disposition);
    // The ATR, if the link still holds.
    Bytes status(const Link& link);
    void beginTransaction(const Link& link);
    void endTransaction(Link& link, uint32_t disposition);
    // SCardTransmit under `protocol`, or SCardControl when the request has a control code.
    Bytes exchange(const Link& link, Exchange request, uint32_t protocol);

private:
    // The card is one link's at a time: for a transaction, or for a single call.
    class Claim;
    void acquire(const Link& link);
    void release(const Link& link);
    void dropOwner();

    void requireValid(const Link& link) const;
    Bytes carryOut(Turn& turn, const Exchange& request);

    std::string name_;
    std::mutex mutex_;
    std::condition_variable released_;
    Slot slot_;
    Script script_;
    std::optional<StateFile> file_;
    bool plugged_ = true;
    std::set<const Link*> links_;
    const Link* owner_ = nullptr;
    size_t ownerDepth_ = 0;
};

}  // namespace sim
