// Judges a new PIN by a role's policy before it goes to the card, so that the holder learns which rule it breaks
// without spending a try. The card enforces its own copy of the policy anyway.
#pragma once

#include "Norvane/context.h"
#include "Norvane/pin_records.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/flags.h"

// The rules that a PIN breaks.
enum class PinPolicyStatus : uint32_t {
    None = 0,
    TooShort = 0x1,
    Expired = 0x4,       // by nrv_evaluatePinRole only
    ExpiresSoon = 0x10,  // likewise
    MustChange = 0x40,   // likewise
    Repeated = 0x100,    // a character repeats its predecessor although that is not allowed
    DigitForbidden = 0x200,
    UpperForbidden = 0x400,
    LowerForbidden = 0x800,
    DigitMissing = 0x2000,
    UpperMissing = 0x4000,
    LowerMissing = 0x8000,
    TooLong = 0x20000,
    SpecialForbidden = 0x40000,
    NonAsciiForbidden = 0x80000,
    SpecialMissing = 0x100000,
    NonAsciiMissing = 0x200000,
    LetterMissing = 0x400000,
    Sequence = 0x800000,          // an ascending or descending run longer than maxSequence
    Adjacent = 0x1000000,         // a run of repetitions reaches maxAdjacent
    RepeatedChars = 0x2000000,    // more than complexity1 characters occur twice or more
    OneCharTooOften = 0x4000000,  // a character occurs more than complexity2 times
};
VX_FLAG_SET(PinPolicyStatus);

// The rules that the PIN breaks. The policy is normalised in place; a policy of zeros asks nothing. With `score`, also
// a quality from 0 to 100, which an empty policy leaves as it was.
PinPolicyStatus nrv_checkPP(PinPolicy& policy, ByteView pin, uint32_t* score = nullptr);

// Whether a policy lets through every value that a linked PIN may be derived into: VXR_BAD_DATA when it does not. It
// normalises the letters of the character set in place.
VxResult nrv_checkMinPP(PinPolicy& policy);

// The card keeps the history of its PINs itself, and enforces it on a change: the host has none to compare with, and
// never finds the PIN there.
VxResult nrv_checkPinHistory(NrvContext& ctx, ByteView pin, uint32_t historySize, bool& found);
