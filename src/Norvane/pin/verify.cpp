/*
 * Presents PINs and session values to the card and turns its status words into results.
 * nrv_authenticateRole chooses the way in and records the login in the context; nrv_VerifyPin
 * picks between challenge-response, session and plain PIN; nrv_VerifyPinPT splits the plain case
 * between the .NET card and the file-system card. When the protected answer to a file-system
 * VERIFY or to a PIN change is lost, an empty VERIFY reads the try counter first, and that decides
 * whether a PIN is presented again.
 */
#include "Norvane/pin/verify.h"

#include "Norvane/link/applet.h"
#include "Norvane/link/transmit.h"
#include "Norvane/net/pin_methods.h"
#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/challenge.h"
#include "Norvane/pin/feature_retries.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_pad.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/pin_status.h"
#include "Norvane/pin/retries.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/session_pin.h"
#include "log/log.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_pin";
constexpr uint8_t kSessionStepP1 = 0xFC;
constexpr uint8_t kSessionValueP1 = 0xFE;

// Applets on which the certification tool's PINs with trailing zeros would pass, as the card drops them.
constexpr std::array<AppletVersion, 4> kTrailingZeroApplets = {
    {{4, 0, 2, 11}, {4, 4, 2, 1}, {4, 2, 0, 4}, {5, 2, 0, 1}}};

// A virtual card counts as dropping them whatever its version; otherwise the applet version must
// match an entry exactly, so a later version is not covered by an earlier one.
bool dropsTrailingZeros(const NrvContext& ctx) {
    if (ctx.facts.isVirtual) return true;
    for (const AppletVersion& version : kTrailingZeroApplets) {
        if (ctx.facts.appVersion == version) return true;
    }
    return false;
}

// Challenge-response is tested first because for such a role the value is a key and must not go
// out as a plain PIN. The session route applies only to the user of a virtual card.
VxResult verifyPinInt(NrvContext& ctx, NrvRole role, ByteView pin) {
    bool challengeResponse = false;
    VX_TRY(nrv_isRoleChallengeResponse(ctx, role, challengeResponse));
    if (challengeResponse) return nrv_VerifyPinChR(ctx, role, pin);
    if (ctx.facts.isVirtual && role == NrvRole::User) {
        SessionPin session;
        VX_TRY(nrv_genMsSession(ctx, role, pin, session));
        VX_TRY(nrv_loginSessionPin(ctx, role, session.view()));
        // Reached only after the session login has succeeded, so a refused value is never kept in
        // the login state.
        return protBufFromData(session.view(), ctx.login.virtualSessionValue);
    }
    return nrv_VerifyPinPT(ctx, role, pin);
}

// Blocked and counted refusals also drop the role's retry count, since the card's counter may have
// moved. A status that none of the cases covers goes through the general mapping and leaves that
// count alone.
VxResult verifyStatus(NrvContext& ctx, NrvRole role, Sw sw) {
    if (sw == Sw::Ok) return VXR_OK;
    if (sw == Sw::SecurityNotSatisfied) return CKR_PIN_EXPIRED;
    if (sw == Sw::AuthenticationBlocked || sw == Sw::ReferenceDataUnusable) {
        nrv_dropRetryCount(ctx, role);
        logMessage("Retry count was blocked");
        return VXR_PIN_BLOCKED;
    }
    if (swCountsTries(sw)) {
        nrv_dropRetryCount(ctx, role);
        logMessage("SET retry count", {logInt("LOBYTE(apdu.status & 0x000F)", swTriesLeft(sw))});
        return VXR_PIN_INCORRECT;
    }
    return apduStatusToError(sw);
}

// What the card's try counter says, at no cost, of a PIN command whose protected answer was lost.
enum class Counter : uint8_t { LoggedIn, AllTries, TriesSpent, Blocked, Unknown };

// An empty VERIFY presents no PIN, so asking spends nothing. The tries left mean something only
// beside the maximum: with a maximum of 3, an answer of 3 left gives AllTries and 2 left gives
// TriesSpent. Zero left counts as Blocked even without a blocked status, and a maximum that is
// zero or cannot be read gives Unknown.
Counter askCounter(NrvContext& ctx, NrvRole role) {
    Apdu apdu = nrv_emptyVerifyCommand(ctx, role, 0x00);
    if (nrvApduTransmit(ctx, Sm::Case1, apdu) != VXR_OK) return Counter::Unknown;
    if (apdu.sw == Sw::Ok) return Counter::LoggedIn;
    if (apdu.sw == Sw::AuthenticationBlocked || apdu.sw == Sw::ReferenceDataUnusable) return Counter::Blocked;
    if (!swCountsTries(apdu.sw)) return Counter::Unknown;
    if (swTriesLeft(apdu.sw) == 0) return Counter::Blocked;
    uint32_t most = 0;
    if (nrv_formatGetRolePINRetries(ctx, role, RetryCount::Maximum, most) != VXR_OK || most == 0) {
        return Counter::Unknown;
    }
    return swTriesLeft(apdu.sw) == most ? Counter::AllTries : Counter::TriesSpent;
}

// A VERIFY with all its tries left has cost none, whether the card ran it or not, and is presented once more; one
// that finds tries spent may have spent one itself, and is not. A role that is logged in may have been so before this
// VERIFY, in this context or another, so that says nothing of this PIN: it is presented once more as well.
VxResult verifyAfterLostAnswer(NrvContext& ctx, NrvRole role, Apdu& apdu) {
    // TriesSpent and Unknown both fall to the default, because presenting the PIN again could then
    // cost a second try.
    switch (askCounter(ctx, role)) {
        case Counter::Blocked: nrv_dropRetryCount(ctx, role); return VXR_PIN_BLOCKED;
        case Counter::LoggedIn:
        case Counter::AllTries: break;
        default: return VXR_ANSWER_LOST;
    }
    // This is the only repetition: if the answer is lost once more, the error goes to the caller
    // and the counter is not asked again.
    VX_TRY(nrvApduTransmit(ctx, Sm::Case3 | Sm::NoRepair, apdu));
    return verifyStatus(ctx, role, apdu.sw);
}

}  // namespace

VxResult nrvPinChangeAfterLostAnswer(NrvContext& ctx, NrvRole role, ByteView newPin) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("newPin", newPin)});
    nrv_dropRetryCount(ctx, role);
    // Spent tries are taken to mean that the change failed on the old PIN, so the new one is not
    // offered and no further try is risked.
    switch (askCounter(ctx, role)) {
        case Counter::Blocked: return log.leave(VXR_PIN_BLOCKED);
        case Counter::LoggedIn:
        case Counter::AllTries: break;
        default: return log.fail(VXR_ANSWER_LOST, "The old PIN stands");
    }
    // With both checks off, the new PIN is not turned away because of what is recorded about its
    // initialisation or age before the card has judged it.
    const VerifyOptions noChecks = {.checkInit = false, .checkValidity = false};
    const VxResult presented = nrv_VerifyPinPT(ctx, role, newPin, noChecks);
    // Both card families' codes for a wrong PIN are accepted here, as nrv_VerifyPinPT may take
    // either path. Any other result, a blocked PIN for instance, is passed on unchanged.
    if (presented == VXR_PIN_INCORRECT || presented == CKR_PIN_INCORRECT) {
        return log.fail(VXR_ANSWER_LOST, "The old PIN stands");
    }
    return log.leave(presented);
}

Ins nrv_verifyInstruction(NrvContext& ctx) {
    return nrvAppOptVerify20(ctx) ? Ins::Verify : Ins::VerifyOdd;
}

Apdu nrv_emptyVerifyCommand(NrvContext& ctx, NrvRole role, uint8_t p1) {
    const Ins ins = nrv_verifyInstruction(ctx);
    // A pin pad's applet expects an Le on the command that asks.
    const bool withLe = ins == Ins::Verify && nrv_ppadCanVerify(ctx);
    return nrvCommand(ctx, ins, p1, nrv_roleToPinRef(ctx, role), withLe ? kLeMax : kLeNone);
}

VxResult nrv_authenticateRole(NrvContext& ctx, NrvRole role, OptionalPin value, std::optional<AuthType> decided) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("value", bytesOfPin(value))});
    NrvRole userUnblocker = NrvRole::None;
    // Looked up before anything is presented, so that a failure here cannot follow a successful
    // login and leave it unrecorded.
    VX_TRY(log, nrv_getPinUnblockRole(ctx, NrvRole::User, userUnblocker));
    AuthType authType = decided.value_or(AuthType{});
    if (!decided) VX_TRY(log, nrv_howToAuthenticate(ctx, role, value, authType));

    // Stands as the result if the authentication type matches none of the branches, so an
    // unforeseen type fails instead of passing as a login.
    VxResult result = CKR_FUNCTION_FAILED;
    // Session is tested as a flag and comes first, so it wins in any combination; the other types
    // must match exactly.
    if (has(authType, AuthType::Session)) {
        result = nrv_VerifyMSSession(ctx, role, bytesOfPin(value), true);
    } else if (authType == AuthType::Regular || authType == AuthType::NoPin) {
        result = nrv_VerifyPin(ctx, role, bytesOfPin(value));
    } else if (authType == AuthType::PinPad) {
        bool isPinSM = false;
        VX_TRY(log, nrv_isPinSM(ctx, role, isPinSM));
        result = isPinSM ? CKR_USER_TYPE_INVALID : nrv_ppadLogin(ctx, role);
    }
    VX_TRY(log, result);

    // The unblocking role is compared first: if the user is their own unblocker, adminLoggedIn is
    // set and userLoggedIn is not. The role's own loggedIn flag is set in either case.
    if (role == userUnblocker) {
        ctx.login.adminLoggedIn = true;
    } else if (role == NrvRole::User) {
        ctx.login.userLoggedIn = true;
    }
    ctx.login.of(role).loggedIn = true;
    return log.leave(VXR_OK);
}

VxResult nrv_VerifyPin(NrvContext& ctx, NrvRole role, ByteView pin) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("pin", pin)});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    // A legacy card gets the plain VERIFY first, and only CKR_ARGUMENTS_BAD leads on to the
    // general choice. An empty PIN, for example, is turned down with that code before any command
    // is sent.
    if (ctx.facts.smartCardType == SmartCardType::Legacy) {
        const VxResult verified = nrv_VerifyPinPT(ctx, role, pin);
        return log.leave(verified == CKR_ARGUMENTS_BAD ? verifyPinInt(ctx, role, pin) : verified);
    }
    // The certification tool tries PINs that differ only in trailing zeros, which these applets cannot tell apart.
    if (isCertTestProcess() && dropsTrailingZeros(ctx) && role != NrvRole::Admin && !pin.empty() && pin.back() == 0) {
        // Answered here without a command, so the refusal spends none of the card's tries.
        return log.leave(CKR_PIN_INCORRECT);
    }
    return log.leave(verifyPinInt(ctx, role, pin));
}

VxResult nrvnet_VerifyPinPT(NrvContext& ctx, NrvRole role, ByteView pin, bool checkInit) {
    // Traces show this step under its old spelling, which their readers search for.
    LogScope log(kModule, "nrvner_VerifyPinPT", {logHex("role", valueOf(role)), logSecretBytes("pin", pin)});
    if (pin.empty() || !nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    if (!ctx.facts.isPlusCard) {
        // The query runs even when checkInit is false, so its failure ends the call in either
        // case; only the verdict depends on checkInit.
        bool initialized = true;
        VX_TRY(log, nrv_isPinInitialized(ctx, role, initialized));
        if (checkInit && !initialized) return log.fail(CKR_PIN_EXPIRED, "PIN not initialized: reject");
    }
    // A blocked PIN is not offered to the card, nor one that its policy would never take.
    uint32_t tries = kUnknownTries;
    // Only a count that was read and is zero stops the login; if the count cannot be read, the
    // card decides.
    if (nrvnet_getTriesCount(ctx, role, tries) == VXR_OK && tries == 0) return log.leave(CKR_PIN_LOCKED);
    PinPolicy policy;
    VX_TRY(log, nrv_getPinPolicy(ctx, role, policy));
    // Only the upper limit is checked here; a PIN that is too short still goes to the card.
    if (pin.size() > policy.maxLen) return log.leave(CKR_PIN_LEN_RANGE);
    bool refused = false;
    // `refused` separates the card's rejection of the PIN from other failures, and only a
    // rejection is handed on for a closer explanation.
    const VxResult result = nrvnet_authenticateEx(ctx, NetAuthMode::Pin, role, pin, nullptr, &refused);
    if (result != VXR_OK && refused) return log.leave(nrv_explainRefusal(ctx, role, result));
    return log.leave(result);
}

VxResult nrv_VerifyPinPT(NrvContext& ctx, NrvRole role, ByteView pin, const VerifyOptions& options) {
    // The session step switches off checkInit here, as it does inside the file-system path.
    if (ctx.facts.isNet) return nrvnet_VerifyPinPT(ctx, role, pin, options.checkInit && !options.sessionStep);
    return nrvmd_VerifyPinPTEx(ctx, role, pin, options);
}

VxResult nrvmd_VerifyPinPTEx(NrvContext& ctx, NrvRole role, ByteView pin, const VerifyOptions& options) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("pin", pin)});
    if (pin.empty() || !nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    // Before anything reaches the card: a PIN that does not fit its field must cost no try.
    PinValue field;
    VX_TRY(log, encodePinField(pin, !ctx.facts.isPlusCard, field));
    if (!options.sessionStep) {
        if (options.checkInit) VX_TRY(log, nrv_checkPinInitialized(ctx, role));
        if (options.checkValidity) VX_TRY(log, nrv_checkPinValidity(ctx, role));
    }
    // Declared outside the condition so that whatever it opens lasts until the function returns,
    // including the second VERIFY after a lost answer.
    PinSmScope sm(ctx);
    if (!options.forceSM && !options.sessionStep) VX_TRY(log, sm.openFor(role));

    Apdu apdu = nrvCommand(ctx, nrv_verifyInstruction(ctx), options.sessionStep ? kSessionStepP1 : 0x00,
                           nrv_roleToPinRef(ctx, role));
    apdu.add(field);
    const VxResult sent = nrvApduTransmit(ctx, Sm::Case3, apdu);
    // Must come before the general error check, which would return the lost answer to the caller
    // without asking the counter.
    if (sent == VXR_ANSWER_LOST) return log.leave(verifyAfterLostAnswer(ctx, role, apdu));
    VX_TRY(log, sent);
    return log.leave(verifyStatus(ctx, role, apdu.sw));
}

VxResult nrv_VerifyMSSession(NrvContext& ctx, NrvRole role, ByteView value, bool noSM) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("value", value)});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    Apdu apdu = nrvCommand(ctx, Ins::VerifyOdd, kSessionValueP1, nrv_roleToPinRef(ctx, role));
    apdu.add(value);
    // The result of the send is returned as it is: verifyStatus is not involved, so no retry count
    // is dropped here.
    return log.leave(nrvApduSend(ctx, noSM ? Sm::Plain : Sm::Case3, apdu));
}

VxResult nrv_isInLogin(NrvContext& ctx, NrvRole role, bool& inLogin) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    if (ctx.facts.isNet) {
        bool authenticated = false;
        VX_TRY(log, nrvnet_isAuthenticated(ctx, role, authenticated));
        inLogin = authenticated;
        return log.leave(VXR_OK);
    }
    Apdu apdu = nrv_emptyVerifyCommand(ctx, role, 0x00);
    VX_TRY(log, nrvApduTransmit(ctx, Sm::Case1, apdu));
    // A status that counts tries is a proper answer meaning "not logged in", so 2 tries left gives
    // false. Any other status except success is an error and leaves `inLogin` untouched.
    if (apdu.sw != Sw::Ok && !swCountsTries(apdu.sw)) return log.leave(apduStatusToError(apdu.sw));
    inLogin = apdu.sw == Sw::Ok;
    log.add({logInt("*inLogin", inLogin)});
    return log.leave(VXR_OK);
}
