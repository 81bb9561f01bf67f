// The two figures of the CardProperties record that the engine keeps up to date as it uses the card: the free space
// and the number of free containers.
#pragma once

#include <cstdint>

#include "TOOL/base/result.h"

struct NrvContext;

// `used` bytes more are taken, or fewer for a negative figure. The card's own report wins where it can be trusted.
VxResult nrv_updateFreeSpace(NrvContext& ctx, int64_t used);

// Adds `delta`, read as a signed byte, to the free-container counter, which stays between none and the card's
// maximum.
VxResult nrv_addCardPropsCounter(NrvContext& ctx, uint8_t delta);
