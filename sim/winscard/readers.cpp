#include "winscard/readers.h"

#include <windows.h>

#include <atomic>

#include "perso/personalise.h"
#include "reader/exchange_log.h"

namespace sim {
namespace {

constexpr const char* kReaderName = "Quillon Simulated Reader ";
constexpr const char* kSigningReaderName = "Halvard Lumo Shield SC ";

struct Plugged {
    std::mutex mutex;
    std::vector<std::shared_ptr<Terminal>> terminals;
};

// Never destroyed: other threads may still be at work when the process ends.
Plugged& plugged() {
    static auto* instance = new Plugged;
    return *instance;
}

std::string uniqueName(ReaderKind kind) {
    static std::atomic<unsigned> count;
    return (kind == ReaderKind::Signing ? kSigningReaderName : kReaderName) + std::to_string(GetCurrentProcessId()) +
           "." + std::to_string(++count);
}

std::shared_ptr<Terminal> makeStandardTerminal() {
    const std::string card = environmentVariable("QUILLON_SIM_CARD");
    const ReaderOptions options{.name = std::string(kReaderName) + "0",
                                .stateFile = environmentVariable("QUILLON_SIM_STATE")};
    return std::make_shared<Terminal>(makeCard(card.empty() ? Variant::plus() : Variant::named(card)), options);
}

std::vector<std::shared_ptr<Terminal>> pluggedTerminals() {
    const std::lock_guard lock(plugged().mutex);
    return plugged().terminals;
}

}  // namespace

std::shared_ptr<Terminal> plugTerminal(const CardImage& card, ReaderOptions options) {
    if (options.name.empty()) options.name = uniqueName(options.kind);
    auto terminal = std::make_shared<Terminal>(card, options);
    const std::lock_guard lock(plugged().mutex);
    plugged().terminals.push_back(terminal);
    return terminal;
}

void unplugTerminal(const std::shared_ptr<Terminal>& terminal) {
    terminal->unplug();
    const std::lock_guard lock(plugged().mutex);
    std::erase(plugged().terminals, terminal);
}

std::shared_ptr<Terminal> standardTerminal() {
    static const auto* terminal = new std::shared_ptr(makeStandardTerminal());
    return *terminal;
}

std::shared_ptr<Terminal> findTerminal(const std::string& name) {
    for (const std::shared_ptr<Terminal>& terminal : pluggedTerminals()) {
        if (terminal->name() == name) return terminal;
    }
    return standardTerminal()->name() == name ? standardTerminal() : nullptr;
}

std::vector<std::string> terminalNames() {
    std::vector<std::string> names = {standardTerminal()->name()};
    for (const std::shared_ptr<Terminal>& terminal : pluggedTerminals()) {
        if (terminal->name() != names.front()) names.push_back(terminal->name());
    }
    return names;
}

void stayLoaded() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&stayLoaded), &module);
}

}  // namespace sim
