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

// Citrix's library is looked for once, on first use. Windows' own is loaded only when a session other than the
// console's is asked about: the console's is local by definition, and most processes never see another.
const SessionQuery& citrixSessionQuery();
const SessionQuery& nativeSessionQuery();

// The source of client names: Citrix's where it is installed.
const SessionQuery& chosenSessionQuery();
