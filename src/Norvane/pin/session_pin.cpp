/*
 * Trades a PIN for a session PIN and logs a role in with one. The file-system card makes the value
 * in three steps around an ordinary PIN verification, whereas for the .NET card the host computes
 * it from a challenge that only the right PIN's key opens. Logging in first looks at the tries
 * left, then presents the value unless the role is logged in already. Refusals go through
 * nrv_explainRefusal, so that callers can tell a wrong PIN from a locked one.
 */
#include "Norvane/pin/session_pin.h"

#include "CRYPTO/cipher.h"
#include "CRYPTO/hash.h"
#include "CRYPTO/random.h"
#include "Norvane/link/transmit.h"
#include "Norvane/net/pin_methods.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_pad.h"
#include "Norvane/pin/retries.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/verify.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_pin";

VxResult makeFileSystemSession(NrvContext& ctx, NrvRole role, ByteView pin, SessionPin& sessionPin) {
    if (role != NrvRole::User) return CKR_ARGUMENTS_BAD;
    // The same random value goes into the Offer step before the verification and into the Collect
    // step after it, so it has to live across all three calls.
    auto random = SessionRandom::zeros();
    VX_TRY(rngGetBytes(random.bytes()));
    VX_TRY(nrv_ppadVerifyMS_step(ctx, role, SessionStep::Offer, random, nullptr));

    const VerifyOptions options = {.forceSM = ctx.facts.isFullSM, .sessionStep = true};
    const VxResult verified = nrvmd_VerifyPinPTEx(ctx, role, pin, options);
    // The failed verification may have cost a try, so the cached PIN information is dropped before
    // the error is translated.
    if (verified != VXR_OK) {
        nrv_dropPinInfoData(ctx, role);
        if (verified == VXR_PIN_INCORRECT) return CKR_PIN_INCORRECT;
        if (verified == VXR_PIN_BLOCKED) return CKR_PIN_LOCKED;
        return verified;
    }
    // Collected into a local first: the caller's session PIN changes only when every step has
    // succeeded.
    SessionPin value;
    VX_TRY(nrv_ppadVerifyMS_step(ctx, role, SessionStep::Collect, random, &value));
    sessionPin = value;
    return VXR_OK;
}

// Asked twice, as the card may have dropped the first call's session.
VxResult askSessionChallenge(NrvContext& ctx, NrvRole role, Buffer& challenge) {
    if (nrvnet_authenticateEx(ctx, NetAuthMode::SessionChallenge, role, {}, &challenge) == VXR_OK) return VXR_OK;
    const VxResult again = nrvnet_authenticateEx(ctx, NetAuthMode::SessionChallenge, role, {}, &challenge);
    if (again == VXR_OK) return VXR_OK;
    // The second failure may be due to a blocked PIN. Only a count that was read and is 0 says so;
    // otherwise the card's own error is returned.
    uint32_t tries = kUnknownTries;
    return nrvnet_getTriesCount(ctx, role, tries) == VXR_OK && tries == 0 ? CKR_PIN_LOCKED : again;
}

}  // namespace

VxResult nrvnet_pinKey(ByteView pin, NetPinKey& key) {
    Digest digest;
    VX_TRY(hashOf(sha1Init, {pin}, digest));
    // SHA-1 gives 20 bytes and the key has 24, so the last four stay zero.
    auto made = NetPinKey::zeros();
    (void)copyBytes(made.bytes(), digest.view());
    key = made;
    return VXR_OK;
}

VxResult nrvnet_generateSessionPinEx(NrvContext& ctx, NrvRole role, ByteView pin, SessionPin& sessionPin) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("pin", pin)});
    Buffer challenge;
    VX_TRY(log, askSessionChallenge(ctx, role, challenge));
    // The loop and the decryption below work on exactly this size, so any other length is refused
    // before the PIN is used.
    if (challenge.size() != kMsSessionSize) return log.leave(VXR_BAD_ARGUMENT);
    NetPinKey key;
    VX_TRY(log, nrvnet_pinKey(pin, key));
    auto opened = Secret<kMsSessionSize>::zeros();
    VX_TRY(log, des3EcbDecrypt(key.view(), challenge.view(), opened.bytes()));
    // The last byte of the opened challenge must be the XOR of all bytes before it. With three
    // bytes, 12 34 26 would pass, as 0x12 ^ 0x34 = 0x26; a wrong key normally breaks this.
    uint8_t check = 0;
    for (const uint8_t byte : opened.view().first(kMsSessionSize - 1)) check ^= byte;
    if (check != opened.view().back()) {
        // The card learns of the wrong PIN, and counts it.
        (void)nrvnet_authenticateEx(ctx, NetAuthMode::SessionFailure, role, pin);
        return log.leave(VXR_ACCESS_DENIED);
    }
    // The session value is the hash of the opened challenge followed by the PIN; the order of the
    // two matters.
    Digest value;
    VX_TRY(log, hashOf(sha1Init, {opened.view(), pin}, value));
    if (!sessionPin.assign(value.view())) return log.leave(VXR_BUFFER_TOO_SMALL);
    return log.leave(VXR_OK);
}

VxResult nrv_genMsSession(NrvContext& ctx, NrvRole role, ByteView pin, SessionPin& sessionPin) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("pin", pin)});
    if (!ctx.facts.isNet) return log.leave(makeFileSystemSession(ctx, role, pin, sessionPin));
    const VxResult made = nrvnet_generateSessionPinEx(ctx, role, pin, sessionPin);
    // Only the refused PIN is explained. Other errors pass as they are, since nrv_explainRefusal
    // would turn any that is no interruption into a PIN error.
    return log.leave(made == VXR_ACCESS_DENIED ? nrv_explainRefusal(ctx, role, made) : made);
}

VxResult nrv_checkTriesLeft(NrvContext& ctx, NrvRole role) {
    // A count that cannot be read says nothing: the card will refuse a blocked PIN itself.
    uint32_t tries = kUnknownTries;
    return nrv_getConfirmedRolePINRetries(ctx, role, tries) == VXR_OK && tries == 0 ? CKR_PIN_LOCKED : VXR_OK;
}

VxResult nrv_loginSessionPin(NrvContext& ctx, NrvRole role, ByteView sessionPin) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("sessionPin", sessionPin)});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    VX_TRY(log, nrv_checkTriesLeft(ctx, role));
    bool inLogin = false;
    // A role that is logged in already is not asked for the value again: `sessionPin` is then not
    // checked at all, and the call succeeds.
    VX_TRY(log, nrv_isInLogin(ctx, role, inLogin));
    if (!inLogin) {
        const VxResult presented = ctx.facts.isNet
                                       ? nrvnet_authenticateEx(ctx, NetAuthMode::SessionPin, role, sessionPin)
                                       : nrv_VerifyMSSession(ctx, role, sessionPin, false);
        if (presented != VXR_OK) {
            // Dropped before the refusal is explained, so that the count read there does not come
            // from before this attempt.
            nrv_dropRetryCount(ctx, role);
            return log.leave(nrv_explainRefusal(ctx, role, presented));
        }
    }
    nrv_markLoggedIn(ctx, role, true);
    return log.leave(VXR_OK);
}
