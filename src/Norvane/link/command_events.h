// Tells the performance counter how long the card took over a command.
#pragma once

#include "apdu/apdu.h"

struct NrvContext;

// For a command that succeeded. Only some commands are of interest; `start` is a time of tickMs.
void nrvApduPerfNotify(NrvContext& ctx, const Apdu& command, int64_t start);
