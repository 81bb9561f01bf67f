#include "windows/process_token.h"

#include <sddl.h>

namespace {

struct Kept {
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    ProcessToken token;
};

constinit Kept kept;

bool readNumber(HANDLE token, TOKEN_INFORMATION_CLASS kind, DWORD& number) {
    DWORD size = 0;
    return GetTokenInformation(token, kind, &number, sizeof number, &size) != FALSE;
}

bool readUser(HANDLE token, ProcessToken& process) {
    alignas(TOKEN_USER) std::array<uint8_t, sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE> room{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, room.data(), static_cast<DWORD>(room.size()), &size)) return false;
    PSID sid = reinterpret_cast<const TOKEN_USER*>(room.data())->User.Sid;
    UniqueLocal<char> text;
    return CopySid(static_cast<DWORD>(process.user.size()), process.user.data(), sid) &&
           ConvertSidToStringSidA(sid, text.put()) && process.userText.assign(text.get());
}

bool readAll(ProcessToken& process) {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    process.userRead = readUser(token.get(), process);
    process.facts = readTokenFacts(token.get());
    return true;
}

}  // namespace

TokenFacts readTokenFacts(HANDLE token) {
    TokenFacts facts;
    facts.impersonationLevelRead = readNumber(token, TokenImpersonationLevel, facts.impersonationLevel);
    facts.sessionRead = readNumber(token, TokenSessionId, facts.session);
    return facts;
}

bool knownProcessToken(ProcessToken& token) {
    BOOL pending = FALSE;
    if (!InitOnceBeginInitialize(&kept.once, 0, &pending, nullptr)) return false;
    if (!pending) {
        token = kept.token;
        return true;
    }
    ProcessToken read;
    const bool opened = readAll(read);
    if (read.userRead) kept.token = read;
    InitOnceComplete(&kept.once, read.userRead ? 0 : INIT_ONCE_INIT_FAILED, nullptr);
    token = read;
    return opened;
}
