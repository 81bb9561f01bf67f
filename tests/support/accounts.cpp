#include "support/accounts.h"

#include <array>
#include <cstdint>

#include "TOOL/base/win32.h"

#include <sddl.h>

std::string ownUser() {
    HANDLE token = nullptr;
    alignas(TOKEN_USER) std::array<uint8_t, 256> room{};
    DWORD size = 0;
    char* text = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    GetTokenInformation(token, TokenUser, room.data(), room.size(), &size);
    CloseHandle(token);
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(room.data())->User.Sid, &text);
    const std::string sid = text;
    LocalFree(text);
    return sid;
}
