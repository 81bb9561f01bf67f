#include "winscard/handles.h"

#include <windows.h>
#include <winscard.h>

namespace sim {
namespace {

// Handles use the upper half too, as Windows' do, so that a host that truncates one is caught.
constexpr uintptr_t kContextBase = 0xCD00000100000000;
constexpr uintptr_t kCardBase = 0xEA00000100000000;

template <class T>
using Table = std::map<uintptr_t, std::shared_ptr<T>>;

struct Tables {
    std::mutex mutex;
    uintptr_t issued = 0;
    Table<Context> contexts;
    Table<CardHandle> cards;
};

// Never destroyed: other threads may still be at work when the process ends.
Tables& tables() {
    static auto* instance = new Tables;
    return *instance;
}

template <class T>
uintptr_t add(Table<T>& table, uintptr_t base, std::shared_ptr<T> object) {
    const std::lock_guard lock(tables().mutex);
    return table.emplace(base + ++tables().issued, std::move(object)).first->first;
}

template <class T>
std::shared_ptr<T> find(Table<T>& table, uintptr_t handle, bool remove) {
    const std::lock_guard lock(tables().mutex);
    if (!table.contains(handle)) throw PcscError(SCARD_E_INVALID_HANDLE);
    return remove ? table.extract(handle).mapped() : table.at(handle);
}

}  // namespace

uintptr_t openContext() {
    return add(tables().contexts, kContextBase, std::make_shared<Context>());
}

std::shared_ptr<Context> contextOf(uintptr_t context) {
    return find(tables().contexts, context, false);
}

void closeContext(uintptr_t context) {
    ++find(tables().contexts, context, true)->cancellations;
    std::unique_lock lock(tables().mutex);
    const Table<CardHandle> cards = tables().cards;
    lock.unlock();
    for (const auto& [handle, card] : cards) {
        if (card->context == context) closeCardHandle(handle, SCARD_LEAVE_CARD);
    }
}

uintptr_t addCardHandle(std::shared_ptr<CardHandle> card) {
    return add(tables().cards, kCardBase, std::move(card));
}

std::shared_ptr<CardHandle> cardOf(uintptr_t handle) {
    return find(tables().cards, handle, false);
}

void closeCardHandle(uintptr_t handle, uint32_t disposition) {
    const std::shared_ptr<CardHandle> card = find(tables().cards, handle, true);
    card->terminal->disconnect(card->link, disposition);
}

}  // namespace sim
