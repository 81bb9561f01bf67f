// The sizes of keys that a card can make and use, and the schemes that it carries out itself.
#pragma once

#include "Norvane/key_spec.h"
#include "Norvane/keys/key_size_info.h"
#include "Norvane/roles.h"
#include "TOOL/base/result.h"

struct NrvContext;

struct KeySizeLimits {
    uint32_t min = 0;
    uint32_t max = 0;
    uint32_t minGen = 0;  // of keys made on the card
    uint32_t maxGen = 0;
    uint32_t increment = 0;
};

// On a card with a static profile, the sizes of the keys in its table whose role is one of `roles`.
VxResult nrv_getKeyMinMax(NrvContext& ctx, NrvRole roles, KeyAlg alg, KeySizeLimits& limits);

// For the key type in `info`; nothing is filled in for a type that the card does not know.
VxResult nrv_getKeyInfo(NrvContext& ctx, KeySizeInfo& info);
