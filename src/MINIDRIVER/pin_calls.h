// What the entry points for logging in and for changing PINs have in common, and the steps that they map a request to.
#pragma once

#include <optional>

#include "PKCS11/token/token.h"
#include "windows/event_log.h"

inline constexpr const char* kPinModule = "cmPIN";

// The user ids of the version-4 calls.
inline constexpr std::wstring_view kUserIdUser = L"user";
inline constexpr std::wstring_view kUserIdAdmin = L"admin";
inline constexpr std::wstring_view kUserIdAnonymous = L"anonymous";

// The caller's user id, or an empty one where it is not readable text.
std::wstring_view cmUserId(const wchar_t* text);

// The caller's optional pcAttemptsRemaining: null or writable.
bool isAttemptsPointer(DWORD* attempts);

// After a failure the role's remaining tries; after a success, or when they cannot be read, 0xFFFFFFFF.
void cmReportAttempts(Token& token, PinId pinId, VxResult result, DWORD* attempts);

// The category follows from the event. A login that finds the PIN blocked is written as EventId::PinBlocked.
void cmLogPinEvent(const Token& token, EventId id, VxResult result);

// The calls that may have fetched the challenge to which a response answers.
enum class ChallengeFrom : uint8_t { GetChallenge, EitherCall };

// The card's challenge holds for one command, so a response counts only in the very next call, and only with its eight
// bytes. SCARD_W_WRONG_CHV otherwise.
VxResult cmCheckResponse(const Token& token, ByteView response, ChallengeFrom from);

// SCARD_E_UNSUPPORTED_FEATURE on a card that has no administrator's role.
VxResult cmCheckAdminSupported(Token& token);

// The token feature VXCKA_HAS_SO: whether some role unblocks the user's PIN.
bool cmHasAdministrator(Token& token);

// CKR_PIN_INCORRECT to CKR_PIN_LOCKED.
constexpr bool isPinRefusal(VxResult result) {
    return result >= CKR_PIN_INCORRECT && result <= CKR_PIN_LOCKED;
}

// The PIN that the companion service keeps for the reader under single logon.
void cmForgetSingleLogonPin(Token& token);

// Logging in. A user's PIN is kept for single logon.
VxResult cmLoginUser(Token& token, ByteView pin, DWORD* attempts);
VxResult cmLoginRole(Token& token, PinId pinId, ByteView pin, DWORD* attempts);
VxResult cmLoginAdmin(Token& token, ByteView response, DWORD* attempts);
VxResult cmGenerateSessionPin(Token& token, PinId pinId, ByteView pin, SessionPin& sessionPin, DWORD* attempts);
VxResult cmLoginSessionPin(Token& token, PinId pinId, ByteView sessionPin, DWORD* attempts);

// A new try limit, when the caller asks for one.
using RetryRequest = std::optional<uint32_t>;

// Changing and unblocking.
VxResult cmChangeUserPin(Token& token, ByteView oldPin, ByteView newPin, DWORD* attempts, RetryRequest retryCount);
VxResult cmChangeRolePin(Token& token, PinId pinId, ByteView oldPin, ByteView newPin, DWORD* attempts,
                         RetryRequest retryCount);
VxResult cmChangeAdminPin(Token& token, ByteView oldPin, ByteView newPin, DWORD* attempts);
VxResult cmChangeAdminKey(Token& token, ByteView response, ByteView newKey, DWORD* attempts);
VxResult cmUnblockUser(Token& token, ByteView response, ByteView newPin, RetryRequest retryCount, DWORD* attempts,
                       PinId pinId);
VxResult cmUnblockRolePinByPuk(Token& token, PinId pukPinId, ByteView puk, PinId targetPinId, ByteView newPin,
                               RetryRequest retryCount);

// The card's challenge holds for its next command only, so the call that fetches it first reads what an unblock or an
// administrator's login will want to know of the card before it presents the response.
void cmReadAheadOfChallenge(Token& token);

// After a change the remote caller's copy of the root "cardcf" file may be stale.
void cmDropRemoteCardcf(Token& token);
