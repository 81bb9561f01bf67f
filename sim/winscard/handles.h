// The PC/SC contexts and card handles of this process. An unknown one throws SCARD_E_INVALID_HANDLE.
#pragma once

#include <atomic>

#include "reader/terminal.h"

namespace sim {

struct Context {
    std::atomic<unsigned> cancellations = 0;
};

struct CardHandle {
    uintptr_t context = 0;
    std::shared_ptr<Terminal> terminal;
    Link link;
};

uintptr_t openContext();
std::shared_ptr<Context> contextOf(uintptr_t context);
// Disconnects the context's card handles, too.
void closeContext(uintptr_t context);

uintptr_t addCardHandle(std::shared_ptr<CardHandle> card);
std::shared_ptr<CardHandle> cardOf(uintptr_t handle);
void closeCardHandle(uintptr_t handle, uint32_t disposition);

}  // namespace sim
