// What all processes must agree on about a reader, and its form in a state file.
#pragma once

#include "card/card.h"
#include "sim/simulator.h"

namespace sim {

struct Slot {
    ReaderOptions options;
    bool cardPresent = false;
    uint16_t cardEvents = 0;  // insertions and removals
    uint32_t resets = 0;
    Card card;
    Bytes signatureRecord;
};

Bytes encodeSlot(Slot& slot);
// Throws for bytes that `encodeSlot` did not write.
void decodeSlot(ByteView bytes, Slot& slot);

}  // namespace sim
