// A session of secure messaging. The card has one at a time, so the contexts of a reader hand it on to each other.
#pragma once

#include "TOOL/windows/protected_buffer.h"

struct SmSession {
    bool isOnMA = false;  // commands are wrapped
    ProtectedBuffer ssc;
    ProtectedBuffer kEnc;
    ProtectedBuffer kMac;
};
