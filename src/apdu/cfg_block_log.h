// Writes a token's configuration block to the log, value by value.
#pragma once

#include "log/log.h"

void logCfgBlock(const LogScope& log, ByteView block);
