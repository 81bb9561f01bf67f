// The process's environment, and the file that QUILLON_SIM_LOG names.
#pragma once

#include "sim/simulator.h"

namespace sim {

// Empty when it is not set.
std::string environmentVariable(const char* name);

// Appends the command, a blank and the answer, in hexadecimal.
void logExchange(const Exchange& exchange);

}  // namespace sim
