#include "MINIDRIVER/login_state.h"

#include "MINIDRIVER/pin_calls.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/assertion.h"
#include "log/log.h"
#include "service/single_logon.h"
#include "windows/folders.h"
#include "windows/process.h"

namespace {

constexpr wchar_t kPropPinPolicy[] = L"PIN Policy";

// The card's own account wins over the flags, which only say what this context did.
bool cardReportsLoggedIn(Token& token, UserType userType) {
    if (token.model == nullptr || token.model->getLoginStateRole == nullptr) return false;
    RoleState state = RoleState::LoggedOut;
    return token.model->getLoginStateRole(token, userType, state) == VXR_OK && state == RoleState::LoggedIn;
}

// Under single logon the companion service may have the user's PIN from another process.
bool loginBySingleLogon(Token& token) {
    if (!propIsOn("SingleLogon") || token.model == nullptr || token.model->loginRole1 == nullptr) return false;
    SingleLogonPin pin;
    if (vxSingleLogonGetPin(token.slot.uniqueName, pin) != VXR_OK) return false;
    token.login.singleLogonPin.reset();
    const VxResult result = token.model->loginRole1(token, pin.view());
    cmLogPinEvent(token, EventId::Login, result);
    if (isPinRefusal(result)) vxSingleLogonPinRefused(token.slot.uniqueName, pin.view());
    return result == VXR_OK && protBufFromData(pin.view(), token.login.singleLogonPin) == VXR_OK;
}

}  // namespace

bool cmUserAuthenticated(Token& token) {
    const bool loggedIn = cardReportsLoggedIn(token, CKU_USER) || token.login.userLoggedIn || loginBySingleLogon(token);
    logMessage("cmUserAuthenticated", {logInt("loggedin", loggedIn)});
    return loggedIn;
}

bool cmRoleAuthenticated(Token& token, PinId pinId) {
    if (!isValidPinId(pinId)) return false;
    if (cardReportsLoggedIn(token, cmPinIdToUserType(pinId))) return true;
    if (pinId == kPinIdUser && token.login.userLoggedIn) return true;
    if (isCertTestProcess()) return false;
    if (pinId == kPinIdUser && propIsOn("SingleLogon")) return loginBySingleLogon(token);
    if (token.md == nullptr || token.md->loginPin == nullptr) {
        logMessage("Invalid cardmdEngine");
        return false;
    }
    const VxResult result = token.md->loginPin(token, pinId, {}, true);
    cmLogPinEvent(token, EventId::Login, result);
    return result == VXR_OK;
}

bool cmPinIdAuthenticated(Token& token, PinId pinId) {
    return isValidPinId(pinId) && cardReportsLoggedIn(token, cmPinIdToUserType(pinId));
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

UserType cmPinIdToUserType(PinId pinId) {
    if (!KVL_CHECK(isValidPinId(pinId), "FALSE")) return CKU_USER;
    return nrv_indexToUserType(pinId - 1);
}
