#include "reader/terminal.h"

#include <windows.h>
#include <winscard.h>

#include "reader/exchange_log.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

// How often to look whether another process has ended its transaction.
constexpr std::chrono::milliseconds kPollInterval{2};

// Counts the exchange against every fault, and gives the first one that is due.
std::optional<Fault> takeDueFault(std::vector<Fault>& faults, const Exchange& request) {
    std::optional<Fault> due;
    for (Fault& fault : faults) {
        const bool hasIns = request.controlCode == 0 && request.command.size() > 1 && request.command[1] == fault.ins;
        if ((fault.ins && !hasIns) || (fault.when && !fault.when(request))) continue;
        if (fault.nth > 1) {
            --fault.nth;
        } else if (!due && fault.times > 0) {
            due = fault;
            --fault.times;
        }
    }
    std::erase_if(faults, [](const Fault& fault) { return fault.times == 0; });
    return due;
}

void interrupt(Terminal::Turn& turn, const Fault& fault) {
    switch (fault.kind) {
        case Fault::Kind::Removal: turn.removeCard(); throw PcscError(SCARD_W_REMOVED_CARD);
        case Fault::Kind::Reset: turn.resetCard(); throw PcscError(SCARD_W_RESET_CARD);
        case Fault::Kind::TransportError: throw PcscError(fault.error);
        default: break;
    }
}

Person ask(Script& script) {
    ++script.timesAsked;
    if (script.person.empty()) return Person::timesOut();
    Person next = script.person.front();
    script.person.pop_front();
    return next;
}

Bytes dispatch(Desk& desk, const Exchange& request) {
    if (request.controlCode != 0) return runControl(desk, request.controlCode, request.command);
    if (const std::optional<Response> response = runPseudoApdu(desk, request.command)) return response->encode();
    return transmit(desk.card, request.command, desk.probe);
}

// The link that asks for the reset is the only one not to be warned of it.
void dispose(Terminal::Turn& turn, Link& link, uint32_t disposition) {
    if (disposition != SCARD_RESET_CARD && disposition != SCARD_UNPOWER_CARD) return;
    if (!turn.slot.cardPresent || link.cardEvents != turn.slot.cardEvents) return;
    turn.resetCard();
    if (disposition == SCARD_UNPOWER_CARD) turn.slot.card.powerUp();
    link.resets = turn.slot.resets;
}

}  // namespace

Terminal::Turn::Turn(Terminal& terminal)
    : slot(terminal.slot_), script(terminal.script_), terminal_(terminal), lock_(terminal.mutex_) {
    if (terminal_.file_) terminal_.file_->checkOut(slot);
}

Terminal::Turn::~Turn() {
    if (terminal_.file_) terminal_.file_->checkIn(slot);
}

void Terminal::Turn::insertCard(const CardImage& image) {
    removeCard();
    slot.card.image = image;
    slot.card.powerUp();
    slot.cardPresent = true;
    ++slot.cardEvents;
}

void Terminal::Turn::removeCard() {
    if (!slot.cardPresent) return;
    slot.card.powerUp();
    slot.cardPresent = false;
    ++slot.cardEvents;
    terminal_.dropOwner();
}

void Terminal::Turn::resetCard() {
    slot.card.reset();
    ++slot.resets;
}

class Terminal::Claim {
public:
    Claim(Terminal& terminal, const Link& link) : terminal_(terminal), link_(link) { terminal_.acquire(link_); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() {
        const std::lock_guard lock(terminal_.mutex_);
        terminal_.release(link_);
    }

private:
    Terminal& terminal_;
    const Link& link_;
};

Terminal::Terminal(const CardImage& card, const ReaderOptions& options) : slot_{.options = options} {
    Turn(*this).insertCard(card);
    if (!options.stateFile.empty()) file_.emplace(options.stateFile, slot_);
    name_ = slot_.options.name;
    slot_.card.waitForTouch = [this] { return ask(script_).action == Person::Action::Confirms; };
}

void Terminal::unplug() {
    const std::lock_guard lock(mutex_);
    dropOwner();
    file_.reset();
    plugged_ = false;
    script_ = {};
}

Presence Terminal::presence() {
    const Turn turn(*this);
    const bool exclusive =
        std::ranges::any_of(links_, [](const Link* link) { return link->shareMode == SCARD_SHARE_EXCLUSIVE; });
    return {slot_.cardPresent, slot_.cardEvents, !links_.empty(), exclusive, slot_.card.image.chip.atr};
}

void Terminal::connect(Link& link, uint32_t shareMode, uint32_t protocols, uint32_t disposition) {
    std::optional<Claim> claim;
    if (disposition != SCARD_LEAVE_CARD) claim.emplace(*this, link);
    Turn turn(*this);
    if (!plugged_) throw PcscError(SCARD_E_READER_UNAVAILABLE);
    for (const Link* other : links_) {
        if (other == &link || other->cardEvents != slot_.cardEvents) continue;
        if (shareMode == SCARD_SHARE_EXCLUSIVE || other->shareMode == SCARD_SHARE_EXCLUSIVE) {
            throw PcscError(SCARD_E_SHARING_VIOLATION);
        }
    }
    uint32_t protocol = SCARD_PROTOCOL_UNDEFINED;
    if (shareMode != SCARD_SHARE_DIRECT) {
        if (!slot_.cardPresent) throw PcscError(SCARD_W_REMOVED_CARD);
        protocol = slot_.card.image.chip.protocol == Protocol::T0 ? SCARD_PROTOCOL_T0 : SCARD_PROTOCOL_T1;
        if ((protocols & protocol) == 0) throw PcscError(SCARD_E_PROTO_MISMATCH);
    }
    link = {shareMode, protocol, slot_.cardEvents, slot_.resets};
    links_.insert(&link);
    dispose(turn, link, disposition);
}

void Terminal::disconnect(Link& link, uint32_t disposition) {
    Turn turn(*this);
    // A card that another handle is working with is left alone.
    if (owner_ == nullptr || owner_ == &link) dispose(turn, link, disposition);
    if (owner_ == &link) dropOwner();
    links_.erase(&link);
}

Bytes Terminal::status(const Link& link) {
    const Turn turn(*this);
    requireValid(link);
    return slot_.cardPresent ? slot_.card.image.chip.atr : Bytes{};
}

void Terminal::beginTransaction(const Link& link) {
    const Claim claim(*this, link);
    const Turn turn(*this);
    requireValid(link);
    if (owner_ == &link) ++ownerDepth_;
}

void Terminal::endTransaction(Link& link, uint32_t disposition) {
    Turn turn(*this);
    const bool wasOwner = owner_ == &link;
    release(link);
    requireValid(link);
    if (!wasOwner) throw PcscError(SCARD_E_NOT_TRANSACTED);
    dispose(turn, link, disposition);
}

Bytes Terminal::exchange(const Link& link, Exchange request, uint32_t protocol) {
    std::unique_lock lock(mutex_);
    const std::function<void(const Exchange&)> hook = script_.hook;
    lock.unlock();
    if (hook) hook(request);

    const Claim claim(*this, link);
    const Clock::time_point start = Clock::now();
    Turn turn(*this);
    try {
        requireValid(link);
        if (request.controlCode == 0 && protocol != link.protocol) throw PcscError(SCARD_E_PROTO_MISMATCH);
        request.answer = carryOut(turn, request);
    } catch (const PcscError& error) {
        request.error = error.code;
    }
    if (request.controlCode == 0) logExchange(request);
    script_.wire.push_back(request);
    script_.timeInside += Clock::now() - start;
    if (request.error != 0) throw PcscError(request.error);
    return request.answer;
}

Bytes Terminal::carryOut(Turn& turn, const Exchange& request) {
    const std::optional<Fault> fault = takeDueFault(script_.faults, request);
    if (fault && !fault->afterExecution) interrupt(turn, *fault);

    Probe probe{script_.commands};
    if (fault && fault->kind == Fault::Kind::Refusal) probe.forcedStatus = fault->status;
    if (fault && fault->kind == Fault::Kind::BareStatus && !fault->afterExecution) {
        probe.forcedStatus = fault->status;
        probe.bare = true;
    }
    if (fault && fault->kind == Fault::Kind::AlteredPlainAnswer) probe.alterAnswer = fault->alter;
    Desk desk{slot_.options, slot_.card, probe, [this] { return ask(script_); }, slot_.signatureRecord};
    Bytes answer = dispatch(desk, request);

    if (fault) interrupt(turn, *fault);
    if (fault && fault->kind == Fault::Kind::AlteredAnswer) fault->alter(answer);
    if (fault && fault->kind == Fault::Kind::BareStatus && fault->afterExecution) answer = bigEndian(fault->status, 2);
    return answer;
}

void Terminal::acquire(const Link& link) {
    std::unique_lock lock(mutex_);
    const Clock::time_point deadline = Clock::now() + slot_.options.transactionWait;
    while (owner_ != &link) {
        if (owner_ == nullptr && (!file_ || file_->tryBeginTransaction())) {
            owner_ = &link;
        } else if (Clock::now() >= deadline) {
            throw PcscError(SCARD_E_SHARING_VIOLATION);
        } else {
            released_.wait_until(lock, owner_ == nullptr ? Clock::now() + kPollInterval : deadline);
        }
    }
    ++ownerDepth_;
}

void Terminal::release(const Link& link) {
    if (owner_ == &link && --ownerDepth_ == 0) dropOwner();
}

void Terminal::dropOwner() {
    if (owner_ != nullptr && file_) file_->endTransaction();
    owner_ = nullptr;
    ownerDepth_ = 0;
    released_.notify_all();
}

void Terminal::requireValid(const Link& link) const {
    if (!plugged_) throw PcscError(SCARD_E_READER_UNAVAILABLE);
    if (link.shareMode == SCARD_SHARE_DIRECT) return;
    if (link.cardEvents != slot_.cardEvents) throw PcscError(SCARD_W_REMOVED_CARD);
    if (link.resets != slot_.resets) throw PcscError(SCARD_W_RESET_CARD);
}

}  // namespace sim
