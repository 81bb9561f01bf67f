// The file through which processes share a reader. Windows drops a process's locks on it when the process ends.
#pragma once

#include "reader/slot.h"

namespace sim {

class StateFile {
public:
    // An empty file takes `slot`; any other replaces it. A card that no other process is using is powered up anew.
    StateFile(const std::string& path, Slot& slot);

    // Between these two, no other process touches the slot.
    void checkOut(Slot& slot);
    void checkIn(Slot& slot);

    bool tryBeginTransaction();
    void endTransaction();

private:
    enum class Lock : uint8_t { State, Transaction, Users };

    bool lock(Lock which, unsigned long flags);
    void unlock(Lock which);
    Bytes read();

    std::shared_ptr<void> file_;
    Bytes content_;  // as last read or written
};

}  // namespace sim
