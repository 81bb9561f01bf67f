// Logging roles in and out, and the administrator's challenge.
#include "MINIDRIVER/csp_buffer.h"
#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/login_state.h"
#include "MINIDRIVER/pin_calls.h"
#include "Norvane/md/last_results.h"
#include "PKCS11/token/object.h"
#include "PROPERTY/settings.h"
#include "data/attribute_types.h"
#include "windows/process.h"

namespace {

constexpr DWORD kSilentContext = CARD_PIN_SILENT_CONTEXT;
constexpr DWORD kGenerateSessionPin = CARD_AUTHENTICATE_GENERATE_SESSION_PIN;
constexpr DWORD kSessionPin = CARD_AUTHENTICATE_SESSION_PIN;

// A PIN set is a byte: bit n stands for PIN identifier n.
constexpr PIN_SET kPinSetBits = 0xFF;

// Only wraps the pointer, so callerCanRead must have accepted the same range first, and the view
// is good only while the caller's memory is.
ByteView callerBytes(const BYTE* data, DWORD size) {
    return ByteView(data, size);
}

// Consumes the role that the "PIN to Process" property has set for the next call.
PinId takePinToProcess() {
    // Reading and clearing are one step, so two calls cannot both take the same role.
    return cmPinToProcess.exchange(0);
}

VxResult authenticatePin(Token& token, const wchar_t* userId, const BYTE* pin, DWORD pinSize, DWORD* attempts) {
    if (pinSize == 0 || cmUserId(userId) != kUserIdUser || !callerCanRead(pin, pinSize) ||
        !isAttemptsPointer(attempts)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    const ByteView value = callerBytes(pin, pinSize);
    // Taken only after the arguments have passed, so a refused call leaves the role set for the
    // next one. A login that fails has still used it up. 0 means that no role was set, and the PIN
    // is then the user's.
    const PinId pinId = takePinToProcess();
    return pinId != 0 ? cmLoginRole(token, pinId, value, attempts) : cmLoginUser(token, value, attempts);
}

// Shared by both challenge calls; only CardGetChallengeEx sets needsAdministrator and so fails on
// a card without one. The caller's pointer and size are written at the very end, so they stay
// untouched on an error.
VxResult handOutChallenge(Token& token, BYTE** challenge, DWORD* size, bool needsAdministrator) {
    CspBuffer buffer(*token.card);
    VX_TRY(buffer.allocate(kChallengeSize));
    VX_TRY(cmCheckAdminSupported(token));
    const bool hasAdministrator = cmHasAdministrator(token);
    cmReadAheadOfChallenge(token);
    if (needsAdministrator && !hasAdministrator) return CKR_FUNCTION_FAILED;
    if (token.model->unlockGetChallenge == nullptr) return SCARD_E_UNSUPPORTED_FEATURE;
    size_t length = 0;
    VX_TRY(token.model->unlockGetChallenge(token, buffer.bytes(), length));
    // The buffer is handed over at its full allocated size, so a challenge of another length must
    // not pass.
    if (length != kChallengeSize) return SCARD_E_UNEXPECTED;
    buffer.handOver(*challenge, *size);
    return VXR_OK;
}

bool canWriteChallenge(BYTE** challenge, DWORD* size) {
    return callerCanWrite(challenge) && callerCanWrite(size);
}

VxResult authenticateChallenge(Token& token, const BYTE* response, DWORD size, DWORD* attempts) {
    if (size != kResponseSize || !callerCanRead(response, size) || !isAttemptsPointer(attempts)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    VX_TRY(cmCheckAdminSupported(token));
    const ByteView value = callerBytes(response, size);
    // Stands before the login, so a response refused here never reaches cmLoginAdmin. This path
    // accepts a challenge from GetChallenge, while authenticateByPinId passes EitherCall.
    VX_TRY(cmCheckResponse(token, value, ChallengeFrom::GetChallenge));
    return cmLoginAdmin(token, value, attempts);
}

// The arguments of CardAuthenticateEx in one record. The data are a view of the caller's memory,
// and the session PIN pointers have been checked only when kGenerateSessionPin is set, so no other
// path may write through them.
struct AuthenticateRequest {
    PinId pinId;
    DWORD flags;
    ByteView data;
    BYTE** sessionPin;
    DWORD* sessionPinSize;
    DWORD* attempts;
};

bool isValidAuthenticateRequest(const AuthenticateRequest& request) {
    if (!isAttemptsPointer(request.attempts)) return false;
    if (request.flags == 0) return true;
    // Flags that are not zero must contain at least one of the three known bits.
    if ((request.flags & (kSilentContext | kGenerateSessionPin | kSessionPin)) == 0) return false;
    // The data are a PIN that makes a session value, or a session value: never both, lest a value cost a PIN try.
    if ((request.flags & kGenerateSessionPin) != 0 && (request.flags & kSessionPin) != 0) return false;
    // The output pointers matter only when a session PIN is to be made; otherwise the caller may
    // leave them null.
    return (request.flags & kGenerateSessionPin) == 0 ||
           (callerCanWrite(request.sessionPin) && callerCanWrite(request.sessionPinSize));
}

VxResult generateSessionPin(Token& token, const AuthenticateRequest& request) {
    SessionPin sessionPin;
    // A failed login or generation returns here, before a buffer is made for the caller.
    VX_TRY(cmGenerateSessionPin(token, request.pinId, request.data, sessionPin, request.attempts));
    CspBuffer buffer(*token.card);
    VX_TRY(buffer.assign(sessionPin.view()));
    buffer.handOver(*request.sessionPin, *request.sessionPinSize);
    return VXR_OK;
}

// The administrator answers a challenge; the other roles present a PIN.
VxResult authenticateByPinId(Token& token, const AuthenticateRequest& request) {
    // Tested first because these data are a response to a challenge, to which the PIN rules below
    // do not apply.
    if (request.pinId == kPinIdAdmin) {
        VX_TRY(cmCheckResponse(token, request.data, ChallengeFrom::EitherCall));
        return cmLoginAdmin(token, request.data, request.attempts);
    }
    if (!isValidPinId(request.pinId)) return SCARD_E_INVALID_PARAMETER;
    // The certification tool expects an empty PIN to be refused as an argument, not tried on the card.
    if (isCertTestProcess() && request.data.empty()) return SCARD_E_INVALID_PARAMETER;
    // The user has a login function of its own; the remaining valid roles share cmLoginRole.
    if (request.pinId == kPinIdUser) return cmLoginUser(token, request.data, request.attempts);
    return cmLoginRole(token, request.pinId, request.data, request.attempts);
}

VxResult authenticateEx(Token& token, const AuthenticateRequest& request) {
    // The test is optional: where the function table has no supportedRole, no role is refused
    // here.
    if (token.md->supportedRole != nullptr && !token.md->supportedRole(token, request.pinId)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    // Declared outside the condition so that the setting lasts until the function returns. Inside
    // the block it would end before the login that it is meant for.
    std::optional<ScopedSetting> silent;
    if ((request.flags & kSilentContext) != 0) {
        silent.emplace("Silent", 1);
        // If the setting cannot be made, the call ends before any PIN is presented.
        VX_TRY(silent->result());
    }
    // The two session flags cannot both be set, as isValidAuthenticateRequest has refused that.
    // With kSilentContext alone, or no flags, the data go to authenticateByPinId.
    if ((request.flags & kGenerateSessionPin) != 0) return generateSessionPin(token, request);
    if ((request.flags & kSessionPin) != 0) {
        return cmLoginSessionPin(token, request.pinId, request.data, request.attempts);
    }
    return authenticateByPinId(token, request);
}

// Logging out a role that is not logged in is no failure; a logout that the card refuses is.
VxResult logout(Token& token, UserType userType) {
    // A model without a logout function counts as logged out.
    if (token.model->logout == nullptr) return VXR_OK;
    const VxResult result = token.model->logout(token, userType);
    return result == CKR_USER_NOT_LOGGED_IN ? VXR_OK : result;
}

VxResult logoutUser(Token& token) {
    // The result is kept rather than returned at once, so that the stored single-logon PIN is
    // dropped even when the card refuses the logout.
    const VxResult result = logout(token, CKU_USER);
    token.login.singleLogonPin.reset();
    return result;
}

VxResult deauthenticate(Token& token, const wchar_t* userId, DWORD flags) {
    const std::wstring_view name = cmUserId(userId);
    if (flags != 0 || name.empty()) return SCARD_E_INVALID_PARAMETER;
    // The administrator is logged out without regard to the user's single sign-on, which is tested
    // only further down.
    if (name == kUserIdAdmin) return logout(token, CKU_SO);
    if (name != kUserIdUser && name != kUserIdAnonymous) return SCARD_E_INVALID_PARAMETER;
    // While the user's single sign-on is active, the call reports success and logs nobody out, for
    // the anonymous name as well.
    if (cmIsSsoActive(token, kPinIdUser)) return VXR_OK;
    const VxResult user = logoutUser(token);
    if (name == kUserIdUser) return user;
    // The anonymous name ends both logins. The administrator's logout is tried even if the user's
    // failed, and the user's error is the one reported when both fail.
    const VxResult admin = logout(token, CKU_SO);
    return user != VXR_OK ? user : admin;
}

VxResult deauthenticateEx(Token& token, PIN_SET pins, DWORD flags) {
    // An empty set and bits above the lowest eight are refused: 0x06 names identifiers 1 and 2,
    // while 0x100 is an error.
    if (flags != 0 || pins == 0 || (pins & ~kPinSetBits) != 0) return SCARD_E_INVALID_PARAMETER;
    // The user's single sign-on holds back the whole call, including the logout of the other roles
    // in the set.
    if (cmIsSsoActive(token, kPinIdUser)) return VXR_OK;
    VxResult first = VXR_OK;
    // Keeps the first failure while the loop goes on, so that one refused logout does not leave
    // the remaining roles logged in.
    const auto note = [&](VxResult result) {
        if (first == VXR_OK) first = result;
    };
    // Bits for identifiers outside this range are passed over without an error.
    for (PinId pinId = kPinIdUser; pinId <= kRoleCount; ++pinId) {
        if ((pins & (1U << pinId)) == 0) continue;
        if (pinId == kPinIdUser) {
            // Goes through logoutUser so that the stored PIN is dropped too.
            note(logoutUser(token));
        } else if (pinId == kPinIdAdmin || !cmIsSsoActive(token, pinId)) {
            // The administrator is logged out in any case, the other roles only when they have no
            // active single sign-on.
            note(logout(token, cmPinIdToUserType(pinId)));
        }
    }
    return first;
}

// Entries made here name dwLastLoginError as the place for their result, the value that
// CardAcquireContext gives out for the flag 0x80000011.
EntryPoint loginEntry(const char* name, CardUpdate update = CardUpdate::Usual) {
    return {kPinModule, name, update, false, &cmLastResults.dwLastLoginError};
}

}  // namespace

DWORD WINAPI CardAuthenticatePin(CARD_DATA* card, LPWSTR pwszUserId, PBYTE pbPin, DWORD cbPin,
                                 PDWORD pcAttemptsRemaining) {
    return cardCall(
        loginEntry(__func__), card, {logPtr("card", card), logCallerText("pwszUserId", pwszUserId)},
        [&](Token& token) { return authenticatePin(token, pwszUserId, pbPin, cbPin, pcAttemptsRemaining); });
}

DWORD WINAPI CardGetChallenge(CARD_DATA* card, PBYTE* ppbChallengeData, PDWORD pcbChallengeData) {
    // Passes false, so a missing administrator does not by itself make this call fail.
    return cardCall({kPinModule, __func__}, card, {logPtr("card", card)}, [&](Token& token) -> VxResult {
        if (!canWriteChallenge(ppbChallengeData, pcbChallengeData)) return SCARD_E_INVALID_PARAMETER;
        return handOutChallenge(token, ppbChallengeData, pcbChallengeData, false);
    });
}

DWORD WINAPI CardGetChallengeEx(CARD_DATA* card, PIN_ID PinId, PBYTE* ppbChallengeData, PDWORD pcbChallengeData,
                                DWORD dwFlags) {
    return cardCall({kPinModule, __func__}, card,
                    {logPtr("card", card), logInt("PinId", PinId), logHex("dwFlags", dwFlags)},
                    [&](Token& token) -> VxResult {
                        // PinId is only checked, not passed on: both accepted identifiers get a
                        // challenge in the same way.
                        if (dwFlags != 0 || (PinId != ROLE_ADMIN && PinId != 5) ||
                            !canWriteChallenge(ppbChallengeData, pcbChallengeData)) {
                            return SCARD_E_INVALID_PARAMETER;
                        }
                        return handOutChallenge(token, ppbChallengeData, pcbChallengeData, true);
                    });
}

DWORD WINAPI CardAuthenticateChallenge(CARD_DATA* card, PBYTE pbResponseData, DWORD cbResponseData,
                                       PDWORD pcAttemptsRemaining) {
    return cardCall(loginEntry(__func__, CardUpdate::Never), card, {logPtr("card", card)}, [&](Token& token) {
        return authenticateChallenge(token, pbResponseData, cbResponseData, pcAttemptsRemaining);
    });
}

DWORD WINAPI CardAuthenticateEx(CARD_DATA* card, PIN_ID PinId, DWORD dwFlags, PBYTE pbPinData, DWORD cbPinData,
                                PBYTE* ppbSessionPin, PDWORD pcbSessionPin, PDWORD pcAttemptsRemaining) {
    // An administrator's login answers a challenge and uses Never, just as
    // CardAuthenticateChallenge does; the PIN logins use Always.
    const CardUpdate update = PinId == ROLE_ADMIN ? CardUpdate::Never : CardUpdate::Always;
    return cardCall(
        loginEntry(__func__, update), card, {logPtr("card", card), logInt("PinId", PinId), logHex("dwFlags", dwFlags)},
        [&](Token& token) -> VxResult {
            // Must precede the request, whose data view is built without a check of its own.
            if (!callerCanRead(pbPinData, cbPinData)) return SCARD_E_INVALID_PARAMETER;
            const AuthenticateRequest request = {PinId,         dwFlags,       callerBytes(pbPinData, cbPinData),
                                                 ppbSessionPin, pcbSessionPin, pcAttemptsRemaining};
            if (!isValidAuthenticateRequest(request)) return SCARD_E_INVALID_PARAMETER;
            return authenticateEx(token, request);
        });
}

DWORD WINAPI CardDeauthenticate(CARD_DATA* card, LPWSTR pwszUserId, DWORD dwFlags) {
    return cardCall({kPinModule, __func__}, card, {logPtr("card", card), logCallerText("pwszUserId", pwszUserId)},
                    [&](Token& token) { return deauthenticate(token, pwszUserId, dwFlags); });
}

DWORD WINAPI CardDeauthenticateEx(CARD_DATA* card, PIN_SET PinSet, DWORD dwFlags) {
    return cardCall({kPinModule, __func__}, card,
                    {logPtr("card", card), logHex("PinSet", PinSet), logHex("dwFlags", dwFlags)},
                    [&](Token& token) { return deauthenticateEx(token, PinSet, dwFlags); });
}
