#include "MINIDRIVER/login_state.h"

#include "TOOL/windows/folders.h"
#include "log/log.h"

namespace {

constexpr wchar_t kPropPinPolicy[] = L"PIN Policy";

// The card's own account wins over the flags, which only say what this context did.
bool cardReportsLoggedIn(Token& token, UserType userType) {
    if (token.model == nullptr || token.model->getLoginStateRole == nullptr) return false;
    RoleState state = RoleState::LoggedOut;
    return token.model->getLoginStateRole(token, userType, state) == VXR_OK && state == RoleState::LoggedIn;
}

}  // namespace

bool cmUserAuthenticated(Token& token) {
    // TODO(#6): under single logon, the companion service's PIN logs the user in.
    const bool loggedIn = cardReportsLoggedIn(token, CKU_USER) || token.login.userLoggedIn;
    logMessage("cmUserAuthenticated", {logInt("loggedin", loggedIn)});
    return loggedIn;
}

bool cmAdminAuthenticated(Token& token) {
    return cardReportsLoggedIn(token, CKU_SO) || token.login.adminLoggedIn;
}

bool IsSSO(Token& token, PinId pinId) {
    LogScope log("cmPIN", __func__, {logInt("pinID", pinId)});
    if (token.md == nullptr || token.md->getProperty == nullptr) {
        log.message("Invalid cardmdEngine");
        return false;
    }
    // The single-sign-on flag of the role's PIN policy.
    constexpr size_t kSsoOffset = 9;
    ByteArray<17> policy = {};
    uint32_t length = 0;
    const PropertyOutput out = {policy, length};
    const bool sso = token.md->getProperty(token, kPropPinPolicy, out, pinId) == VXR_OK && length > kSsoOffset &&
                     policy[kSsoOffset] != 0;
    log.add({logInt("bSSO", sso)});
    return sso;
}

bool cmIsSsoActive(Token& token, PinId pinId) {
    return pinId != kPinIdAdmin && !isKVLSrvInstalled() && IsSSO(token, pinId);
}
