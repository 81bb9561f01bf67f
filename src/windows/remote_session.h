// Whether the caller sits in a remote session, and at which machine. Readers of different sessions can bear the same
// name, so a remote caller's readers get a suffix.
#pragma once

#include <cstdint>

#include "TOOL/base/fixed_string.h"

using ClientName = FixedString<kMaxPath>;
using ReaderSuffix = FixedString<kMaxPath>;

enum class SessionProtocol : uint16_t { Local = 0, Ica = 1, Rdp = 2 };

// `clientName` is empty for a local session.
SessionProtocol getSessionProtocol(uint32_t sessionId, ClientName& clientName);

// Of the process's own session.
bool isRemoteSession();

// Without trailing blanks. Empty for session 0, and when the session has none.
ClientName getWtsClientName(uint32_t sessionId);

// "-0x%.8X-%s"
ReaderSuffix remoteReaderSuffix(uint32_t sessionId, const ClientName& clientName);

struct CallerIdentity {
    ReaderSuffix extendedName;  // empty for a local caller
    ClientName clientName;      // likewise
    uint32_t sessionId = 0;
    bool remote = false;
    bool impersonating = false;
};

// Looks at the user whom the calling thread stands for. Once a process has seen a local caller it stops looking, and
// takes every later caller for a local one.
CallerIdentity MakeUniqueReaderName();
