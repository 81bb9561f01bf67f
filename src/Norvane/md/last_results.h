// The few values that all contexts of a process share with their callers. With several threads the last writer wins.
#pragma once

#include <atomic>
#include <cstdint>

#include "Norvane/roles.h"

// Read through the private flags of CardAcquireContext and the "Card Last Error" property. The errors are in the form
// in which the caller got them.
struct CmLastResults {
    std::atomic<uint32_t> dwLastError = 0;
    std::atomic<uint32_t> dwLastLoginError = 0;
    std::atomic<uint32_t> dwLastChangePinError = 0;
    std::atomic<uint32_t> dwLastPinInfoId = kPinIdUser;
};

inline constinit CmLastResults cmLastResults;

// Set by the "PIN to Process" property: the next version-4 PIN call acts on this role in the user's place. 0 is none.
inline constinit std::atomic<PinId> cmPinToProcess = 0;
