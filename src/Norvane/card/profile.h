// Whether the card's profile is one that the engine may work on, and what such a card can do.
#pragma once

#include "Norvane/context.h"

// The check with which most operations begin.
VxResult nrv_checkValidFormatInternal(NrvContext& ctx);

struct NrvCapabilities {
    uint32_t version = 0;
    uint8_t fips = 0;  // 2 on a FIPS card
    uint16_t maxDataSize = 0;
    bool unmanagedProfile = false;
    bool initialized = false;
    uint8_t commonCriteria = 0;  // 2 on a CC card
};

NrvCapabilities nrv_getCapabilities(NrvContext& ctx);
