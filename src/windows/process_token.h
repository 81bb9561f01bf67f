// What the process's own token tells, whoever its threads stand for. Its user, its session and its kind stay the same
// while the process lives, so they are read once, together, for everyone who asks.
#pragma once

#include <array>

#include "TOOL/base/fixed_string.h"
#include "TOOL/base/win32.h"

using SidText = FixedString<SECURITY_MAX_SID_SIZE * 4>;

// What a token answers when asked for these; a primary token knows no impersonation level.
struct TokenFacts {
    bool impersonationLevelRead = false;
    DWORD impersonationLevel = 0;
    bool sessionRead = false;
    DWORD session = 0;
};

TokenFacts readTokenFacts(HANDLE token);

struct ProcessToken {
    bool userRead = false;
    alignas(SID) std::array<uint8_t, SECURITY_MAX_SID_SIZE> user{};
    SidText userText;
    TokenFacts facts;
};

// False when the token cannot be opened. A reading that lacks the user is not kept: the next call reads again.
[[nodiscard]] bool knownProcessToken(ProcessToken& token);
