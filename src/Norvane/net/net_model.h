// The operations in which the .NET card's model differs from the file-system card's.
#pragma once

#include "Norvane/context.h"

// Resets the card facts to this kind's, and reads the applet's version.
VxResult nrvnet_init(NrvContext& ctx);
VxResult nrvnet_final(NrvContext& ctx);

// All zero on a card without "cardcf".
VxResult nrvnet_getMarker(NrvContext& ctx, CardMarker& marker);

// The size of the card's memory, as far as the applet's version tells it.
uint32_t nrvnet_getProductId(NrvContext& ctx);
VxResult nrvnet_getFreeMemorySlot(NrvContext& ctx, uint32_t& bytes);
TokenText nrvnet_getModel(NrvContext& ctx);

// From the host: this card hands out no random bytes.
VxResult nrvnet_getRandom(NrvContext& ctx, MutableBytes bytes);

// "cardcf" has no more on this card.
inline constexpr size_t kNetMarkerSize = 6;
