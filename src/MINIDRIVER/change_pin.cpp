// Changing and unblocking PINs and the administrator's key.
#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/pin_calls.h"
#include "Norvane/md/last_results.h"
#include "windows/process.h"

namespace {

// The meanings of dwFlags: in the version-6 call, and in the version-4 calls.
constexpr DWORD kUnblock = PIN_CHANGE_FLAG_UNBLOCK;
constexpr DWORD kChange = PIN_CHANGE_FLAG_CHANGEPIN;
constexpr DWORD kByResponse = CARD_AUTHENTICATE_PIN_CHALLENGE_RESPONSE;
constexpr DWORD kByPin = CARD_AUTHENTICATE_PIN_PIN;

RetryRequest retryRequest(DWORD count) {
    return count == 0 ? RetryRequest() : RetryRequest(count);
}

// Whatever went before, the card's answer was checked: SCARD_W_WRONG_CHV for what is no response or no key.
VxResult checkResponseAndKey(const Token& token, ByteView response, ByteView newKey) {
    VX_TRY(cmCheckResponse(token, response, ChallengeFrom::EitherCall));
    return newKey.size() == kAdminKeySize ? VXR_OK : SCARD_W_WRONG_CHV;
}

struct ChangeRequest {
    DWORD flags;
    PinId authenticating;
    ByteView authentication;
    PinId target;
    ByteView targetData;
    RetryRequest retryCount;
    DWORD* attempts;
};

bool isRolePin(PinId pinId) {
    return pinId >= kPinIdSignature && pinId <= kRoleCount;
}

VxResult dispatchChange(Token& token, const ChangeRequest& request) {
    const PinId by = request.authenticating;
    const PinId target = request.target;
    if (request.flags == kChange && by == kPinIdAdmin && target == kPinIdAdmin) {
        VX_TRY(checkResponseAndKey(token, request.authentication, request.targetData));
        return cmChangeAdminKey(token, request.authentication, request.targetData, request.attempts);
    }
    if (request.flags == kChange && by == kPinIdUser && target == kPinIdUser) {
        return cmChangeUserPin(token, request.authentication, request.targetData, request.attempts, request.retryCount);
    }
    if (request.flags == kChange && isRolePin(by) && target == by) {
        return cmChangeRolePin(token, target, request.authentication, request.targetData, request.attempts,
                               request.retryCount);
    }
    if (request.flags == kUnblock && by == kPinIdAdmin && (target == kPinIdUser || isRolePin(target))) {
        VX_TRY(cmCheckResponse(token, request.authentication, ChallengeFrom::EitherCall));
        return cmUnblockUser(token, request.authentication, request.targetData, request.retryCount, request.attempts,
                             target);
    }
    if (request.flags == kUnblock && by == kPinIdPuk && (target == kPinIdUser || target == kPinIdSignature)) {
        return cmUnblockRolePinByPuk(token, by, request.authentication, target, request.targetData, request.retryCount);
    }
    return SCARD_E_INVALID_PARAMETER;
}

VxResult changeAuthenticatorEx(Token& token, const ChangeRequest& request) {
    if (!isAttemptsPointer(request.attempts)) return SCARD_E_INVALID_PARAMETER;
    if (token.md->supportedRole != nullptr &&
        (!token.md->supportedRole(token, request.authenticating) || !token.md->supportedRole(token, request.target))) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (isCertTestProcess() && request.targetData.empty()) return SCARD_E_INVALID_PARAMETER;
    if (request.authenticating > kRoleCount || request.target > kRoleCount) return SCARD_E_INVALID_PARAMETER;
    VX_TRY(dispatchChange(token, request));
    cmDropRemoteCardcf(token);
    return VXR_OK;
}

VxResult unblockPin(Token& token, const wchar_t* userId, ByteView response, ByteView newPin, DWORD retryCount,
                    DWORD flags) {
    if (flags != kByResponse || response.size() != kResponseSize || cmUserId(userId) != kUserIdUser || newPin.empty()) {
        return SCARD_E_INVALID_PARAMETER;
    }
    VX_TRY(cmCheckAdminSupported(token));
    VX_TRY(cmCheckResponse(token, response, ChallengeFrom::GetChallenge));
    const PinId pinId = cmPinToProcess.exchange(0);
    VX_TRY(cmUnblockUser(token, response, newPin, retryRequest(retryCount), nullptr, pinId != 0 ? pinId : kPinIdUser));
    cmDropRemoteCardcf(token);
    return VXR_OK;
}

struct LegacyChange {
    const wchar_t* userId;
    ByteView current;
    ByteView replacement;
    DWORD retryCount;
    DWORD flags;
    DWORD* attempts;
};

VxResult dispatchLegacyChange(Token& token, const LegacyChange& change) {
    const std::wstring_view userId = cmUserId(change.userId);
    if (const PinId pinId = cmPinToProcess.exchange(0); pinId != 0) {
        return cmChangeRolePin(token, pinId, change.current, change.replacement, change.attempts,
                               retryRequest(change.retryCount));
    }
    if (change.flags == kByResponse && userId == kUserIdAdmin && change.retryCount == 0) {
        if (change.current.size() != kResponseSize || change.replacement.size() != kAdminKeySize) {
            return SCARD_W_WRONG_CHV;
        }
        return cmChangeAdminKey(token, change.current, change.replacement, change.attempts);
    }
    if (change.flags == kByPin && userId == kUserIdUser) {
        return cmChangeUserPin(token, change.current, change.replacement, change.attempts,
                               retryRequest(change.retryCount));
    }
    if (change.flags == kByPin && userId == kUserIdAdmin && change.retryCount == 0) {
        return cmChangeAdminPin(token, change.current, change.replacement, change.attempts);
    }
    return SCARD_E_INVALID_PARAMETER;
}

VxResult changeAuthenticator(Token& token, const LegacyChange& change) {
    if (change.replacement.empty() || cmUserId(change.userId).empty() || !isAttemptsPointer(change.attempts)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    VX_TRY(dispatchLegacyChange(token, change));
    cmDropRemoteCardcf(token);
    return VXR_OK;
}

EntryPoint pinChangeEntry(const char* name, CardUpdate update) {
    EntryPoint entry = changingEntry(kPinModule, name, update);
    entry.lastResult = &cmLastResults.dwLastChangePinError;
    return entry;
}

}  // namespace

DWORD WINAPI CardChangeAuthenticatorEx(CARD_DATA* card, DWORD dwFlags, PIN_ID dwAuthenticatingPinId,
                                       PBYTE pbAuthenticatingPinData, DWORD cbAuthenticatingPinData,
                                       PIN_ID dwTargetPinId, PBYTE pbTargetData, DWORD cbTargetData, DWORD cRetryCount,
                                       PDWORD pcAttemptsRemaining) {
    const CardUpdate update = dwAuthenticatingPinId == ROLE_ADMIN ? CardUpdate::Never : CardUpdate::Always;
    return cardCall(pinChangeEntry(__func__, update), card,
                    {logPtr("card", card), logInt("dwTargetPinId", dwTargetPinId),
                     logInt("dwAuthenticatingPinId", dwAuthenticatingPinId), logInt("cRetryCount", cRetryCount),
                     logHex("dwFlags", dwFlags),
                     logCallerSecret("pbAuthenticatingPinData", pbAuthenticatingPinData, cbAuthenticatingPinData),
                     logCallerSecret("pbTargetData", pbTargetData, cbTargetData)},
                    [&](Token& token) -> VxResult {
                        if (!callerCanRead(pbAuthenticatingPinData, cbAuthenticatingPinData) ||
                            !callerCanRead(pbTargetData, cbTargetData)) {
                            return SCARD_E_INVALID_PARAMETER;
                        }
                        const ChangeRequest request = {dwFlags,
                                                       dwAuthenticatingPinId,
                                                       ByteView(pbAuthenticatingPinData, cbAuthenticatingPinData),
                                                       dwTargetPinId,
                                                       ByteView(pbTargetData, cbTargetData),
                                                       retryRequest(cRetryCount),
                                                       pcAttemptsRemaining};
                        return changeAuthenticatorEx(token, request);
                    });
}

DWORD WINAPI CardUnblockPin(CARD_DATA* card, LPWSTR pwszUserId, PBYTE pbAuthenticationData, DWORD cbAuthenticationData,
                            PBYTE pbNewPinData, DWORD cbNewPinData, DWORD cRetryCount, DWORD dwFlags) {
    return cardCall(pinChangeEntry(__func__, CardUpdate::Never), card,
                    {logPtr("card", card), logCallerText("pwszUserId", pwszUserId),
                     logCallerSecret("pbAuthenticationData", pbAuthenticationData, cbAuthenticationData),
                     logCallerSecret("pbNewPinData", pbNewPinData, cbNewPinData), logInt("cRetryCount", cRetryCount),
                     logHex("dwFlags", dwFlags)},
                    [&](Token& token) -> VxResult {
                        if (!callerCanRead(pbAuthenticationData, cbAuthenticationData) ||
                            !callerCanRead(pbNewPinData, cbNewPinData)) {
                            return SCARD_E_INVALID_PARAMETER;
                        }
                        return unblockPin(token, pwszUserId, ByteView(pbAuthenticationData, cbAuthenticationData),
                                          ByteView(pbNewPinData, cbNewPinData), cRetryCount, dwFlags);
                    });
}

DWORD WINAPI CardChangeAuthenticator(CARD_DATA* card, LPWSTR pwszUserId, PBYTE pbCurrentAuthenticator,
                                     DWORD cbCurrentAuthenticator, PBYTE pbNewAuthenticator, DWORD cbNewAuthenticator,
                                     DWORD cRetryCount, DWORD dwFlags, PDWORD pcAttemptsRemaining) {
    return cardCall(pinChangeEntry(__func__, CardUpdate::Never), card,
                    {logPtr("card", card), logCallerText("pwszUserId", pwszUserId), logHex("dwFlags", dwFlags),
                     logInt("cRetryCount", cRetryCount),
                     logCallerSecret("pbCurrentAuthenticator", pbCurrentAuthenticator, cbCurrentAuthenticator),
                     logCallerSecret("pbNewAuthenticator", pbNewAuthenticator, cbNewAuthenticator)},
                    [&](Token& token) -> VxResult {
                        if (!callerCanRead(pbCurrentAuthenticator, cbCurrentAuthenticator) ||
                            !callerCanRead(pbNewAuthenticator, cbNewAuthenticator)) {
                            return SCARD_E_INVALID_PARAMETER;
                        }
                        const LegacyChange change = {pwszUserId,
                                                     ByteView(pbCurrentAuthenticator, cbCurrentAuthenticator),
                                                     ByteView(pbNewAuthenticator, cbNewAuthenticator),
                                                     cRetryCount,
                                                     dwFlags,
                                                     pcAttemptsRemaining};
                        return changeAuthenticator(token, change);
                    });
}
