// Reads the public parts of the card's keys.
#pragma once

#include "Norvane/context.h"

// What a key is for; the card finds it under this template.
enum class KeyTemplate : uint8_t { Authentication = 0xA4, Signature = 0xB6, Confidentiality = 0xB8 };

enum class EcComponent : uint8_t {
    Prime = 0x81,
    A = 0x82,
    B = 0x83,
    Generator = 0x84,
    Order = 0x85,
    Point = 0x86,
    Cofactor = 0x87,
};

// The domain of the card's authentication keys 2 and 3 is that of the curve in the card facts, and is known without
// asking. Everything else is asked of the card, and never taken from the cache file, which anybody may write: in a
// session with `withSM`, and otherwise in plain, which ends any session.
VxResult nrv_getEccExponent(NrvContext& ctx, uint8_t keyId, EcComponent component, KeyTemplate usage, bool withSM,
                            Buffer& value);
