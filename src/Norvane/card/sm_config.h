// Decides, while a card is configured, what secure messaging it gets.
#pragma once

#include "Norvane/context.h"

// Overrides the facts.maType that the card's key suggested, where the card's property list or a setting asks for it.
VxResult nrv_chooseMutualAuthType(NrvContext& ctx);

// VXR_NOT_TRUSTED unless the card's key is in the stored key set or, without such a set, a built-in one.
VxResult nrv_checkCardKeyTrusted(NrvContext& ctx);

// Sets facts.isFullSM. Fails only when the card could not be asked.
VxResult nrv_getECCFullSM(NrvContext& ctx);
void nrv_forgetFullSM(NrvContext& ctx);

// The length of the session keys in bytes; 0 when the card agrees none.
size_t nrv_getSmKeyLength(NrvContext& ctx);
