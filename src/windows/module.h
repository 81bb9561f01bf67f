// The library itself as a module of its host: its handle, its version and the phase of its life.
#pragma once

#include <cstdint>

#include "TOOL/base/fixed_string.h"
#include "TOOL/base/win32.h"

// Written by DllMain only.
struct ModuleState {
    HMODULE handle = nullptr;
    bool startupPending = true;  // until process attach has ended; no crypto provider is loaded before
    bool detaching = false;      // from the start of process detach
};

inline constinit ModuleState moduleState;

// Keeps the library in the process until the process ends.
void pinModule();

// The library's own file; empty when the path is too long.
WidePathString modulePath();

struct ModuleVersion {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t build = 0;
    uint16_t revision = 0;
};

using VersionText = FixedString<sizeof "65535.65535.65535.65535">;

// The file version in the library's resources.
[[nodiscard]] bool getModuleVersion(ModuleVersion& version);

// "major.minor.build.revision"; empty when the version cannot be read.
VersionText moduleVersionText();
