#include "MINIDRIVER/pin_calls.h"

#include "MINIDRIVER/frame.h"
#include "Norvane/pin/pin_info.h"
#include "PKCS11/token/pin_quality.h"
#include "PROPERTY/settings.h"
#include "log/log.h"
#include "service/single_logon.h"
#include "windows/caller_memory.h"
#include "windows/process.h"

namespace {

constexpr uint32_t kNoAttempts = 0xFFFFFFFF;

EventCategory eventCategoryOf(EventId id) {
    switch (id) {
        case EventId::PinUnblock:
        case EventId::AdministratorLogin:
        case EventId::AdministratorChange: return EventCategory::Administrator;
        default: return EventCategory::User;
    }
}

bool isBlocked(VxResult result) {
    return result == CKR_PIN_LOCKED || result == VXR_PIN_BLOCKED ||
           result == static_cast<VxResult>(SCARD_W_CHV_BLOCKED);
}

// A PIN whose period is over must be changed before it is presented: the card would only count a wasted try.
VxResult checkPinNotExpired(Token& token) {
    const uint32_t broken = checkPinQuality(token, {}, VXCKF_PIN_MAX_AGE | VXCKF_PIN_MUST_CHANGE);
    return broken == 0 ? VXR_OK : VXR_PIN_EXPIRED;
}

// Hands the PIN to the engine, and tells the caller, the event log and single logon what became of it.
VxResult presentPin(Token& token, PinId pinId, ByteView pin, DWORD* attempts) {
    VX_TRY(checkPinNotExpired(token));
    if (pinId == kPinIdUser) token.login.singleLogonPin.reset();
    const VxResult result = token.md->loginPin(token, pinId, pin, false);
    cmReportAttempts(token, pinId, result, attempts);
    cmLogPinEvent(token, EventId::Login, result);
    if (pinId != kPinIdUser) return result;

    if (result != VXR_OK) {
        cmForgetSingleLogonPin(token);
        return result;
    }
    if (pin.empty()) return VXR_OK;
    VX_TRY(protBufFromData(pin, token.login.singleLogonPin));
    if (propIsOn("SingleLogon")) (void)vxSingleLogonSetPin(token.slot.uniqueName, pin);
    return VXR_OK;
}

}  // namespace

std::wstring_view cmUserId(const wchar_t* text) {
    return isCallerText(text) ? std::wstring_view(text) : std::wstring_view();
}

bool isAttemptsPointer(DWORD* attempts) {
    return attempts == nullptr || callerCanWrite(attempts);
}

void cmReportAttempts(Token& token, PinId pinId, VxResult result, DWORD* attempts) {
    if (attempts == nullptr) return;
    uint32_t tries = kNoAttempts;
    if (result != VXR_OK && token.md->getRoleAttemptsRemaining != nullptr &&
        token.md->getRoleAttemptsRemaining(token, pinId, RetryCount::Remaining, tries) != VXR_OK) {
        tries = kNoAttempts;
    }
    *attempts = tries;
    logMessage("remain", {logInt("*pcAttemptsRemaining", tries)});
}

void cmLogPinEvent(const Token& token, EventId id, VxResult result) {
    if (isCertTestProcess()) return;
    const EventId written = id == EventId::Login && isBlocked(result) ? EventId::PinBlocked : id;
    (void)LogEvent(eventCategoryOf(written), written, token.serial, result);
}

VxResult cmCheckResponse(const Token& token, ByteView response, ChallengeFrom from) {
    const bool afterChallenge = token.lastOperation == "CardGetChallenge" ||
                                (from == ChallengeFrom::EitherCall && token.lastOperation == "CardGetChallengeEx");
    return afterChallenge && response.size() == kResponseSize ? VXR_OK : SCARD_W_WRONG_CHV;
}

VxResult cmCheckAdminSupported(Token& token) {
    if (token.md->supportedRole == nullptr || token.md->supportedRole(token, kPinIdAdmin)) return VXR_OK;
    return SCARD_E_UNSUPPORTED_FEATURE;
}

// What the token feature VXCKA_HAS_SO reports, asked of the engine itself.
bool cmHasAdministrator(Token& token) {
    NrvRole unblocker = NrvRole::None;
    return nrv_getPinUnblockRole(token, NrvRole::User, unblocker) == VXR_OK && unblocker != NrvRole::None;
}

void cmForgetSingleLogonPin(Token& token) {
    if (propIsOn("SingleLogon")) (void)vxSingleLogonClearPin(token.slot.uniqueName);
}

VxResult cmLoginUser(Token& token, ByteView pin, DWORD* attempts) {
    LogScope log(kPinModule, __func__);
    return log.leave(presentPin(token, kPinIdUser, pin, attempts));
}

VxResult cmLoginRole(Token& token, PinId pinId, ByteView pin, DWORD* attempts) {
    LogScope log(kPinModule, __func__, {logInt("PinId", pinId)});
    if (pinId == kPinIdSignature && cmIsRestrictedConfig(token)) {
        return log.fail(SCARD_E_INVALID_PARAMETER,
                        "cmLoginRole - login ROLE_3 not allowed because of specific token configuration");
    }
    return log.leave(presentPin(token, pinId, pin, attempts));
}

VxResult cmLoginAdmin(Token& token, ByteView response, DWORD* attempts) {
    LogScope log(kPinModule, __func__);
    if (token.model->loginSoKey == nullptr)
        return log.fail(SCARD_E_INVALID_PARAMETER, "cmLoginAdmin - Invalid cardmdEngine");
    const VxResult result = token.model->loginSoKey(token, response);
    cmReportAttempts(token, kPinIdAdmin, result, attempts);
    cmLogPinEvent(token, EventId::AdministratorLogin, result);
    return log.leave(result);
}

VxResult cmGenerateSessionPin(Token& token, PinId pinId, ByteView pin, SessionPin& sessionPin, DWORD* attempts) {
    LogScope log(kPinModule, __func__, {logInt("PinId", pinId)});
    if (token.md->generateSessionPin == nullptr) return log.leave(SCARD_E_UNSUPPORTED_FEATURE);
    const VxResult result = token.md->generateSessionPin(token, pinId, pin, sessionPin);
    cmReportAttempts(token, pinId, result, attempts);
    cmLogPinEvent(token, EventId::Login, result);
    return log.leave(result);
}

VxResult cmLoginSessionPin(Token& token, PinId pinId, ByteView sessionPin, DWORD* attempts) {
    LogScope log(kPinModule, __func__, {logInt("PinId", pinId)});
    if (token.md->loginSessionPin == nullptr) return log.leave(SCARD_E_UNSUPPORTED_FEATURE);
    const VxResult result = token.md->loginSessionPin(token, pinId, sessionPin);
    cmReportAttempts(token, pinId, result, attempts);
    cmLogPinEvent(token, EventId::Login, result);
    return log.leave(result);
}

void cmDropRemoteCardcf(Token& token) {
    if (!token.caller.remote || !propIsOn("RemoteOptimization") || !propIsOn("ForceMDReadOnly")) return;
    if (token.remoteCardcfCopy.empty()) return;
    token.remoteCardcfCopy.clear();
    if (token.publicCache.inTransaction) vxCacheClear(token.publicCache, "MDCardCF");
}
