// The steps to which a change or an unblock of a PIN, or of the administrator's key, is mapped.
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/login_state.h"
#include "MINIDRIVER/pin_calls.h"
#include "Norvane/pin/change.h"
#include "PKCS11/token/object.h"
#include "PKCS11/token/pin_policy_object.h"
#include "PKCS11/token/pin_quality.h"
#include "PROPERTY/settings.h"
#include "data/attribute_types.h"
#include "log/log.h"
#include "service/single_logon.h"

namespace {

constexpr size_t kPinInfoRoom = 64;  // more than a PIN_INFO of any version

// The rules that a new PIN of the holder's choosing must meet before it goes to the card.
constexpr uint32_t kNewPinRules = VXCKF_PIN_MIN_LEN | VXCKF_PIN_MIX_CHARS | VXCKF_PIN_MAX_LEN;

// The try limit for a change: the caller's, which the card must allow, or else the role's maximum where the card lets
// a change set it.
VxResult resolveRetryCount(Token& token, PinId pinId, RetryRequest requested, uint32_t& maxTries) {
    maxTries = kKeepMaxTries;
    const auto allows = [&](uint32_t count) {
        bool supported = false;
        return token.md->supportChangeRetryCount != nullptr &&
               token.md->supportChangeRetryCount(token, pinId, count, supported) == VXR_OK && supported;
    };
    if (requested) {
        if (!allows(*requested)) return SCARD_E_INVALID_PARAMETER;
        maxTries = *requested;
        return VXR_OK;
    }
    uint32_t maximum = 0;
    if (token.md->maxRetryRole != nullptr && token.md->maxRetryRole(token, pinId, maximum) == VXR_OK && maximum > 0 &&
        allows(maximum)) {
        maxTries = maximum;
    }
    return VXR_OK;
}

// Whether the user's PIN is typed on the reader's pin pad, so that the host never sees the new one. On a pin pad the
// user's PIN configuration object says whether a change goes through the pad too.
bool userPinOnPinPad(Token& token) {
    LogScope log("PKCS11.ui", "uiGetPinPadFlag", {logInt("user", CKU_USER), logInt("changePin", 1)});
    bool pinPad = false;
    if (token.model == nullptr || token.model->getTokenFlag == nullptr) return pinPad;
    token.model->getTokenFlag(token, TokenFlag::ProtectedAuthenticationPath, pinPad);
    if (!pinPad) return pinPad;

    PkcsTemplate search;
    Vector<uint32_t> found;
    if (tmplAdd(search, {{CKA_CLASS, CKO_HW_FEATURE},
                         {CKA_HW_FEATURE_TYPE, VXCKH_PIN_CONFIG},
                         {VXCKA_PIN_ROLE_ID, CKU_USER}}) != VXR_OK ||
        obFind(token, search, found) != VXR_OK || found.size() != 1) {
        return pinPad;
    }
    PkcsObject* config = obFindByHandle(token, found[0]);
    if (config == nullptr) {
        log.message("PIN config object not found");
        return pinPad;
    }
    pinPad = obGetAttrULong(config, VXCKA_PIN_CHANGE) == 1;
    log.add({logInt("*pPIN_PAD", pinPad)});
    return pinPad;
}

// A new user PIN must meet the token's PIN policy, must not come too soon after the last change unless the PIN must be
// changed, and must not be one of the last ones.
VxResult checkNewUserPin(Token& token, ByteView newPin, uint32_t& historySize) {
    historySize = obGetPinPolicyAttr(token, VXCKA_PIN_HISTORY_SIZE);
    if (checkPinQuality(token, newPin, kNewPinRules) != 0) return CKR_PIN_INVALID;
    if (checkPinQuality(token, newPin, VXCKF_PIN_MUST_CHANGE) == 0 &&
        checkPinQuality(token, newPin, VXCKF_PIN_MIN_AGE) != 0) {
        return CKR_PIN_INVALID;
    }
    bool found = false;
    if (token.model->checkPinHistory != nullptr)
        VX_TRY(token.model->checkPinHistory(token, newPin, historySize, found));
    return found ? CKR_PIN_INVALID : VXR_OK;
}

// A card on which no role unblocks the user's PIN has no administrator to log in or change.
VxResult refuseWithoutAdministrator(DWORD* attempts) {
    if (attempts != nullptr) *attempts = 0;
    return SCARD_W_CHV_BLOCKED;
}

void reportFailedAttempts(Token& token, PinId pinId, VxResult result, DWORD* attempts) {
    if (result != VXR_OK) cmReportAttempts(token, pinId, result, attempts);
}

// The service keeps the user's new PIN, and forgets one that the card has refused.
void followUserPinChange(Token& token, ByteView newPin, VxResult result) {
    if (!propIsOn("SingleLogon")) return;
    if (result == VXR_OK) {
        (void)vxSingleLogonSetPin(token.slot.uniqueName, newPin);
    } else if (result == CKR_PIN_INCORRECT || result == CKR_PIN_EXPIRED || result == CKR_PIN_LOCKED) {
        (void)vxSingleLogonClearPin(token.slot.uniqueName);
    }
}

}  // namespace

VxResult cmChangeUserPin(Token& token, ByteView oldPin, ByteView newPin, DWORD* attempts, RetryRequest retryCount) {
    LogScope log(kPinModule, __func__);
    uint32_t maxTries = kKeepMaxTries;
    VX_TRY(log, resolveRetryCount(token, kPinIdUser, retryCount, maxTries));
    const bool pinPad = userPinOnPinPad(token);
    uint32_t historySize = 0;
    if (!pinPad) VX_TRY(log, checkNewUserPin(token, newPin, historySize));

    const VxResult result = token.model->setUserPin(token, pinOrNone(oldPin), pinOrNone(newPin), maxTries);
    reportFailedAttempts(token, kPinIdUser, result, attempts);
    cmLogPinEvent(token, EventId::PinChange, result);
    if (!pinPad) followUserPinChange(token, newPin, result);
    return log.leave(result);
}

VxResult cmChangeRolePin(Token& token, PinId pinId, ByteView oldPin, ByteView newPin, DWORD* attempts,
                         RetryRequest retryCount) {
    LogScope log(kPinModule, __func__, {logInt("PinId", pinId)});
    if (pinId == kPinIdSignature && cmIsRestrictedConfig(token)) {
        return log.fail(SCARD_E_INVALID_PARAMETER,
                        "cmChangeRolePin - change ROLE_3 not allowed because of specific token configuration");
    }
    uint32_t maxTries = kKeepMaxTries;
    VX_TRY(log, resolveRetryCount(token, pinId, retryCount, maxTries));
    const VxResult result =
        token.model->setPinRole(token, cmPinIdToUserType(pinId), pinOrNone(oldPin), pinOrNone(newPin), maxTries);
    reportFailedAttempts(token, pinId, result, attempts);
    cmLogPinEvent(token, EventId::PinChange, result);
    return log.leave(result);
}

VxResult cmChangeAdminPin(Token& token, ByteView oldPin, ByteView newPin, DWORD* attempts) {
    LogScope log(kPinModule, __func__);
    if (!cmHasAdministrator(token)) return log.leave(refuseWithoutAdministrator(attempts));
    VxResult result = token.model->loginUnblockRole(token, oldPin);
    cmReportAttempts(token, kPinIdAdmin, result, attempts);
    cmLogPinEvent(token, EventId::AdministratorLogin, result);
    if (result != VXR_OK) return log.leave(result);
    result = token.model->changeUnblockRolePin(token, oldPin, newPin);
    cmLogPinEvent(token, EventId::AdministratorChange, result);
    return log.leave(result);
}

VxResult cmChangeAdminKey(Token& token, ByteView response, ByteView newKey, DWORD* attempts) {
    LogScope log(kPinModule, __func__);
    if (!cmHasAdministrator(token)) return log.leave(refuseWithoutAdministrator(attempts));
    if (cmIsRestrictedConfig(token)) {
        return log.fail(SCARD_E_INVALID_PARAMETER,
                        "cmChangeAdminKey - changing admin key not allowed because of specific token configuration");
    }
    const VxResult result = token.model->setSoKey(token, newKey, response);
    cmReportAttempts(token, kPinIdAdmin, result, attempts);
    cmLogPinEvent(token, EventId::AdministratorChange, result);
    if (result != VXR_OK) return log.leave(result);
    // The new key logs the administrator out; it logs in again with it.
    return log.leave(token.model->loginUnblockRole(token, newKey.first(std::min(newKey.size(), kAdminKeySize))));
}

VxResult cmUnblockUser(Token& token, ByteView response, ByteView newPin, RetryRequest retryCount, DWORD* attempts,
                       PinId pinId) {
    LogScope log(kPinModule, __func__, {logInt("PinId", pinId)});
    if (pinId == kPinIdSignature && cmIsRestrictedConfig(token)) {
        return log.fail(SCARD_E_INVALID_PARAMETER,
                        "cmUnblockUser - Unblock of ROLE_3 not allowed because of specific token configuration");
    }
    // The response answers the challenge of the last command, so the card hears nothing before it: what is asked here
    // was read when the challenge was fetched.
    uint32_t maxTries = kKeepMaxTries;
    if (retryCount) VX_TRY(log, resolveRetryCount(token, pinId, retryCount, maxTries));
    if (!cmHasAdministrator(token)) return log.leave(SCARD_W_CHV_BLOCKED);
    if (pinId == kPinIdUser && !newPin.empty() && checkPinQuality(token, newPin, kNewPinRules) != 0) {
        return log.leave(CKR_PIN_INVALID);
    }
    if (!retryCount) VX_TRY(log, resolveRetryCount(token, pinId, retryCount, maxTries));

    cmForgetSingleLogonPin(token);
    const VxResult result =
        token.model->unlockComplete(token, response, pinOrNone(newPin), maxTries, false, cmPinIdToUserType(pinId));
    cmReportAttempts(token, kPinIdAdmin, result, attempts);
    if (result == VXR_OK && pinId == kPinIdUser && propIsOn("SingleLogon")) {
        (void)vxSingleLogonSetPin(token.slot.uniqueName, newPin);
    }
    cmLogPinEvent(token, EventId::PinUnblock, result);
    if (isPinRefusal(result)) cmForgetSingleLogonPin(token);
    return log.leave(result);
}

// Whether an administrator unblocks, the PIN policy, the roles' try limits and records (which say who unblocks them
// and how), and what the new PIN's rules read.
void cmReadAheadOfChallenge(Token& token) {
    (void)pkcsFindFeatureObject3(token);
    (void)checkPinQuality(token, {}, kNewPinRules);
    for (PinId pinId = kPinIdUser; pinId <= kRoleCount; ++pinId) {
        uint32_t maximum = 0;
        if (token.md->maxRetryRole != nullptr) (void)token.md->maxRetryRole(token, pinId, maximum);
        ByteArray<kPinInfoRoom> record = {};
        uint32_t length = 0;
        if (token.md->getProperty != nullptr) {
            (void)token.md->getProperty(token, CP_CARD_PIN_INFO, {record, length}, pinId);
        }
    }
}

VxResult cmUnblockRolePinByPuk(Token& token, PinId pukPinId, ByteView puk, PinId targetPinId, ByteView newPin,
                               RetryRequest retryCount) {
    LogScope log(kPinModule, __func__, {logInt("pukPinId", pukPinId), logInt("targetPinId", targetPinId)});
    if (targetPinId == kPinIdSignature && cmIsRestrictedConfig(token)) {
        return log.fail(SCARD_E_INVALID_PARAMETER,
                        "cmChangeRolePin - unblocking ROLE_3 not allowed because of specific token configuration");
    }
    uint32_t maxTries = kKeepMaxTries;
    VX_TRY(log, resolveRetryCount(token, targetPinId, retryCount, maxTries));
    const UserType target = cmPinIdToUserType(targetPinId);
    VX_TRY(log, token.model->initPinRole(token, target, newPin, maxTries, false, puk));
    (void)token.model->logout(token, target);
    (void)token.model->logout(token, cmPinIdToUserType(pukPinId));
    return log.leave(VXR_OK);
}
