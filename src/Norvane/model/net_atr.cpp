#include "Norvane/net/net_model.h"

namespace {

// The historical bytes name the card's operating system.
constexpr uint8_t kNetAtr[] = {0x3B, 0x00, 0x00, 0x4D, 0x6F, 0x6C, 0x76, 0x65, 0x79};
constexpr uint8_t kNetAtrMask[] = {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

bool nrvnet_matchAtr(ByteView atr) {
    return atr.size() == sizeof kNetAtr && maskedEqual(kNetAtr, kNetAtrMask, atr);
}
