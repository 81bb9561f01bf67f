// Whether the applet is locked until somebody activates it with its activation PIN.
#pragma once

#include "Norvane/context.h"

// `attemptsRemaining`, when given, receives the activation PIN's tries left. The card's answer is cached.
bool nrv_isActivationRequired(NrvContext& ctx, uint32_t* attemptsRemaining = nullptr);
