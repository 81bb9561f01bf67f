// The flags of PKCS#11's token information.
#pragma once

#include "Norvane/context.h"

enum class TokenFlag : uint32_t {
    Rng = 0x1,
    WriteProtected = 0x2,
    LoginRequired = 0x4,
    UserPinInitialized = 0x8,
    ProtectedAuthenticationPath = 0x100,
    TokenInitialized = 0x400,
    UserPinCountLow = 0x10000,
    UserPinFinalTry = 0x20000,
    UserPinLocked = 0x40000,
    UserPinToBeChanged = 0x80000,
    SoPinCountLow = 0x100000,
    SoPinFinalTry = 0x200000,
    SoPinLocked = 0x400000,
};

// Leaves `value` as it was for a flag that it does not know, or cannot find out.
void nrv_getTokenFlag(NrvContext& ctx, TokenFlag flag, bool& value);
