// The sizes in which keys of one type can be had, and what the card can do with them.
#pragma once

#include <cstdint>

#include "TOOL/base/flags.h"

// The schemes that the card carries out itself.
enum class HwScheme : uint32_t {
    None = 0,
    Pkcs1 = 0x0100,
    Oaep = 0x0200,
    Pss = 0x0400,
    Raw = 0x1000,
    Pkcs1Digest = 0x2000,
    Ecdsa = 0x4000,
    Ecdh = 0x8000,
};
VX_FLAG_SET(HwScheme);

// Sizes are bits for RSA, elliptic-curve, generic-secret and RC4 keys, and bytes for the others.
struct KeySizeInfo {
    uint32_t keyType = 0;
    uint32_t minSize = 0;
    uint32_t step = 0;
    uint32_t maxSize = 0;
    bool generatesOnCard = false;
    HwScheme hwSign = HwScheme::None;
    HwScheme hwDecrypt = HwScheme::None;
    HwScheme hwDerive = HwScheme::None;
    bool noRsaRaw = false;
};
