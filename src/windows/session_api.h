// The two sources of facts about a session: Windows' terminal services, and the Citrix library where it is installed.
#pragma once

#include "TOOL/base/win32.h"

#include <wtsapi32.h>

#include "TOOL/base/buffer.h"

struct SessionQuery {
    decltype(&WTSQuerySessionInformationA) query = nullptr;
    decltype(&WTSFreeMemory) freeAnswer = nullptr;

    bool available() const { return query != nullptr && freeAnswer != nullptr; }

    // 0 or a Win32 error.
    [[nodiscard]] DWORD ask(DWORD sessionId, WTS_INFO_CLASS info, Buffer& answer) const;
};

struct SessionApi {
    SessionQuery native;
    SessionQuery citrix;

    const SessionQuery& chosen() const { return citrix.available() ? citrix : native; }
};

// Binds both on first use.
const SessionApi& sessionApiLoad();
