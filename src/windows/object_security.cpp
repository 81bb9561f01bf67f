#include "windows/object_security.h"

#include <sddl.h>

#include <array>

#include "TOOL/base/strings.h"
#include "windows/process_token.h"

namespace {

using TokenRoom = std::array<uint8_t, sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE>;

// The process's user is named as the owner too: by default an object may belong to one of the user's groups instead.
// Older systems know no application containers.
constexpr const char* kReadOnlyForOthersTexts[] = {
    "O:%sD:P(A;;GA;;;%s)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;WD)(A;;GR;;;AC)",
    "O:%sD:P(A;;GA;;;%s)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;WD)",
};
constexpr char kPrivateText[] = "O:%sD:P(A;;GA;;;%s)(A;;GA;;;SY)(A;;GA;;;BA)";

// What lets a holder change a file's content or decide who else may.
constexpr ACCESS_MASK kChangeRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Of the process itself, never of a client that the thread impersonates.
bool readProcessToken(TOKEN_INFORMATION_CLASS kind, TokenRoom& room) {
    UniqueHandle token;
    DWORD size = 0;
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) &&
           GetTokenInformation(token.get(), kind, room.data(), static_cast<DWORD>(room.size()), &size);
}

bool processUserText(SidText& text) {
    ProcessToken token;
    return knownProcessToken(token) && token.userRead && text.assign(token.userText.view());
}

SecurityAttributes withProcessUser(const char* format) {
    SidText user;
    FixedString<256> sddl;
    if (!processUserText(user) || !strPrintf(sddl, format, user.c_str(), user.c_str())) return {};
    return SecurityAttributes(sddl.c_str());
}

}  // namespace

bool isTrustedAccount(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinCreatorOwnerRightsSid) || isProcessUser(sid);
}

namespace {

bool othersMayChange(ACL& list) {
    for (DWORD index = 0; index < list.AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(&list, index, &entry)) return true;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (allowed->Header.AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kChangeRights) != 0 && !isTrustedAccount(sid)) return true;
    }
    return false;
}

DWORD integrityOf(PSID label) {
    return *GetSidSubAuthority(label, *GetSidSubAuthorityCount(label) - 1);
}

}  // namespace

SecurityAttributes makePrivateSd() {
    return withProcessUser(kPrivateText);
}

SecurityAttributes makeReadOnlyForOthersSd() {
    for (const char* text : kReadOnlyForOthersTexts) {
        if (SecurityAttributes attributes = withProcessUser(text); attributes) return attributes;
    }
    return {};
}

SecurityAttributes makeProcessUserSd(const char* format) {
    return withProcessUser(format);
}

bool isProcessUser(PSID sid) {
    ProcessToken token;
    return knownProcessToken(token) && token.userRead && EqualSid(token.user.data(), sid) != FALSE;
}

bool onlyTrustedAccountsMayChange(HANDLE object, SE_OBJECT_TYPE type) {
    PSID owner = nullptr;
    PACL list = nullptr;
    UniqueLocal<void> descriptor;
    const DWORD error = GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                        nullptr, &list, nullptr, descriptor.put());
    return error == ERROR_SUCCESS && owner != nullptr && isTrustedAccount(owner) && list != nullptr &&
           !othersMayChange(*list);
}

bool hasIntegrityOfProcess(HANDLE object, SE_OBJECT_TYPE type) {
    alignas(TOKEN_MANDATORY_LABEL) TokenRoom room{};
    if (!readProcessToken(TokenIntegrityLevel, room)) return false;
    const DWORD own = integrityOf(reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(room.data())->Label.Sid);

    PACL labels = nullptr;
    UniqueLocal<void> descriptor;
    if (GetSecurityInfo(object, type, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, &labels,
                        descriptor.put()) != ERROR_SUCCESS) {
        return false;
    }
    DWORD level = SECURITY_MANDATORY_MEDIUM_RID;
    for (DWORD index = 0; labels != nullptr && index < labels->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(labels, index, &entry)) return false;
        const auto* label = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(entry);
        if (label->Header.AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
            level = integrityOf(const_cast<DWORD*>(&label->SidStart));
        }
    }
    return level >= own;
}

ProcessIdentityScope::ProcessIdentityScope() {
    if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, impersonation_.put()) && !RevertToSelf()) {
        impersonation_.reset();
    }
}

ProcessIdentityScope::~ProcessIdentityScope() {
    if (impersonation_) SetThreadToken(nullptr, impersonation_.get());
}
