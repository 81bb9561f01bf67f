// The structures that tell a pin pad which command to build around the PINs typed on it. The reader puts each PIN
// into the filler that the command carries, so the host never sees one.
#pragma once

#include "TOOL/base/buffer.h"
#include "TOOL/base/result.h"

// The card and reader facts that shape a structure.
struct PinPadTarget {
    bool isNet = false;
    bool isPlus = false;
    bool blocksToMaximum = false;  // the reader takes the PIN block to be as long as the longest PIN
};

struct PinPadSizes {
    uint8_t minimum = 0;
    uint8_t maximum = 0;
};

// A reader that answers 6B80 to more digits than this is asked again with this maximum.
inline constexpr uint8_t kPinPadFallbackMaximum = 8;

// The modify structure with both PINs of a plus card is the longest.
using PinPadStructure = Secret<64>;

// `p1` and `pinReference` go into the VERIFY command as they are.
[[nodiscard]] VxResult ppadBuildVerify(const PinPadTarget& target, uint8_t p1, uint8_t pinReference, PinPadSizes sizes,
                                       PinPadStructure& out);

// CHANGE REFERENCE DATA, or RESET RETRY COUNTER for an unblock. With `onlyNewPin` the holder types the new PIN alone.
[[nodiscard]] VxResult ppadBuildModify(const PinPadTarget& target, bool forUnblock, bool onlyNewPin,
                                       uint8_t pinReference, PinPadSizes sizes, PinPadStructure& out);
