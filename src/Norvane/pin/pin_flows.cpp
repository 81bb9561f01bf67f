#include "Norvane/pin/pin_flows.h"

#include "Norvane/card/card_props.h"
#include "Norvane/card/profile.h"
#include "Norvane/engine_calls.h"
#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/challenge.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/pin_pad.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/pin_status.h"
#include "Norvane/pin/policy_evaluation.h"
#include "Norvane/pin/retries.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/verify.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/assertion.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_pin";

constexpr size_t kMinPukSize = 4;
constexpr size_t kMaxPukSize = 16;

// The PUK travels masked with the challenge followed by the response.
using Puk = Secret<kMaxPukSize>;

// The change commands answer a refused access condition with this; the caller hears of a device error.
VxResult changeResult(VxResult result) {
    return result == VXR_ACCESS_DENIED ? CKR_DEVICE_ERROR : result;
}

// The virtual card's own record decides: another process may have made it read-only since the cache was written.
VxResult refuseVirtualReadOnly(NrvContext& ctx) {
    return ctx.facts.isVirtual ? nrv_checkWritable(ctx, CardPropsSource::Card) : VXR_OK;
}

}  // namespace

// The administrator's response unblocks nothing when another role unblocks the user's PIN, when the administrator's
// key is blocked itself, when a link is broken, or when the administrator's link still has the factory's values.
VxResult nrv_checkUnlockAvailable(NrvContext& ctx) {
    bool available = true;
    bool links = false;
    if (ctx.facts.isCC) {
        PinLinkCCStatus status = kLinkStatusNone;
        const VxResult read = nrv_pinLinkGetCCStatus(ctx, status);
        if (read != VXR_OK || (status & (kLinkStatusAdminBroken | 0x20)) != 0) available = false;
        links = read == VXR_OK && status != kLinkStatusNone;
    }
    if (links && nrv_ppadCanModify(ctx)) available = false;
    NrvRole unblocker = NrvRole::None;
    const VxResult unblockerRead = nrv_getPinUnblockRole(ctx, NrvRole::User, unblocker);
    if (unblockerRead != VXR_OK || unblocker != NrvRole::Admin) available = false;
    uint32_t tries = kUnknownTries;
    const bool adminHasTries =
        unblocker == NrvRole::Admin &&
        (nrv_getPinRetries(ctx, NrvRole::Admin, RetryCount::Remaining, tries) != VXR_OK || tries != 0);
    if (unblocker == NrvRole::Admin && !adminHasTries) available = false;
    if (available && links && (unblockerRead != VXR_OK || adminHasTries)) {
        PinLink link;
        available = nrv_pinLinkGetRoleLink(ctx, NrvRole::Admin, link) == VXR_OK &&
                    link.sourceDerivation != PinLinkDerivation::Default &&
                    link.targetDerivation != PinLinkDerivation::Default;
    }
    logMessage("nrv_checkUnlockAvailable", {logInt("*available", available)});
    return available ? VXR_OK : CKR_FUNCTION_FAILED;
}

namespace {

bool isLinked(NrvContext& ctx, NrvRole role, PinLink& link) {
    return nrv_pinLinkGetRoleLink(ctx, role, link) == VXR_OK && link.inUse();
}

// Linked PINs are unblocked in pairs, through the two ends of the administrator's link. A broken user link is written
// anew first, since the unblock gives both of its ends new values anyway.
VxResult initLinked(NrvContext& ctx, NrvRole role, NrvRole unblocker, AuthType authType, OptionalPin newPin,
                    uint32_t maxTries, OptionalPin puk, bool& linked) {
    bool hasFile = false;
    VX_TRY(nrv_hasPinLinks(ctx, hasFile));
    if (!hasFile) return VXR_OK;
    if (nrv_pinLinkCheckValidUser(ctx) == CKR_DATA_INVALID) {
        PinLink pattern;
        VX_TRY(nrv_ensureLoginRole(ctx, NrvRole::Admin, true));
        VX_TRY(nrv_pinLinkGetDerivationTypeScheme(ctx, role, pattern));
        VX_TRY(nrv_pinLinkRoles(ctx, {.source = pattern.sourceRole, .target = pattern.targetRole, .changePin = false},
                                bytesOfPin(newPin)));
    }
    PinLink roleLink;
    PinLink unblockerLink;
    linked = isLinked(ctx, role, roleLink);
    if (linked != isLinked(ctx, unblocker, unblockerLink)) {
        logMessage("Inconsistent PIN Mapping", {logInt("userLinked", linked), logInt("adminLinked", !linked)});
        return CKR_FUNCTION_FAILED;
    }
    if (!linked) return VXR_OK;
    if (puk) {
        logMessage("Passed PUK for non-CC token or in linked mode");
        return CKR_ARGUMENTS_BAD;
    }
    if (authType != AuthType::Regular || !newPin) return CKR_FUNCTION_FAILED;

    NrvRole sourceUnblocker = NrvRole::None;
    NrvRole targetUnblocker = NrvRole::None;
    VX_TRY(nrv_getPinUnblockRole(ctx, roleLink.sourceRole, sourceUnblocker));
    VX_TRY(nrv_getPinUnblockRole(ctx, roleLink.targetRole, targetUnblocker));
    PinLink adminLink;
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, NrvRole::Admin, adminLink));
    const auto endOfAdminLink = [&](NrvRole end) { return adminLink.inUse() && adminLink.involves(end); };
    if (!endOfAdminLink(sourceUnblocker) || !endOfAdminLink(targetUnblocker)) {
        logMessage("Inconsistent PIN Mapping, User-Admin relationship",
                   {logHex("ur1", valueOf(sourceUnblocker)), logHex("ur2", valueOf(targetUnblocker))});
        return CKR_FUNCTION_FAILED;
    }
    VX_TRY(nrv_ensureLoginRole(ctx, adminLink.sourceRole, true));
    VX_TRY(nrv_ensureLoginRole(ctx, adminLink.targetRole, true));
    return nrv_pinLinkRoles(ctx, {.source = roleLink.sourceRole, .target = roleLink.targetRole, .maxTries = maxTries},
                            *newPin);
}

VxResult unmaskPuk(const NrvContext& ctx, ByteView response, ByteView masked, Puk& puk) {
    if (masked.size() < kMinPukSize || masked.size() > kMaxPukSize) return CKR_ARGUMENTS_BAD;
    auto mask = Secret<2 * kChallengeSize>::zeros();
    std::ranges::copy(ctx.facts.unblockChallenge, mask.bytes().begin());
    std::ranges::copy(response, mask.bytes().begin() + kChallengeSize);
    auto plain = Puk::zeros();
    plain.truncate(masked.size());
    for (size_t i = 0; i < masked.size(); ++i) plain.bytes()[i] = masked[i] ^ mask.bytes()[i];
    puk = plain;
    return VXR_OK;
}

// The unblocking role logs in, the role gets its new PIN, and a later operation finds the unblocking role as before.
VxResult initRegular(NrvContext& ctx, NrvRole role, NrvRole unblocker, ByteView newPin, uint32_t maxTries,
                     OptionalPin puk) {
    VX_TRY(puk ? nrv_LoginRole(ctx, unblocker, puk) : nrv_ensureLoginRole(ctx, unblocker, true));
    VX_TRY(nrv_resetPIN(ctx, role, newPin, maxTries));
    VX_TRY(nrv_setRolePinCache(ctx, role, false, newPin));
    VX_TRY(nrv_ensureLoginRole(ctx, unblocker, true));
    return nrv_setPinInitializedFlag(ctx, role, true);
}

// The new PIN is typed on the pad; with a PUK, the PUK too.
VxResult initOnPad(NrvContext& ctx, NrvRole role, NrvRole unblocker) {
    const bool byAdmin = unblocker == NrvRole::Admin;
    (void)nrv_setRolePinCache(ctx, role, false, {});
    if (byAdmin && !propIsOn("PINpadUnlock")) VX_TRY(nrv_ensureLoginRole(ctx, unblocker, true));
    std::optional<CardBalloon> balloon;
    nrv_ppadShowBalloon(ctx, kBalloonPinPadUnblock, balloon);
    VX_TRY(nrv_ppadModify(ctx, role, true, byAdmin));
    return nrv_setPinInitializedFlag(ctx, role, true);
}

VxResult initPinRole(NrvContext& ctx, NrvRole role, OptionalPin newPin, uint32_t maxTries, bool toBeChange,
                     OptionalPin puk) {
    if (role == NrvRole::Role3 && ctx.facts.role3ChallengeResponse && !ctx.facts.isNet) {
        logMessage("unblock of Role#3 not allowed because of specific token configuration");
        return CKR_FUNCTION_FAILED;
    }
    AuthType authType{};
    VX_TRY(nrv_howToChangePin(ctx, role, true, std::nullopt, newPin, authType));
    if (authType == AuthType::Regular && !newPin) return CKR_ARGUMENTS_BAD;
    if (newPin) VX_TRY(nrv_checkNewPin(ctx, role, *newPin));

    NrvRole unblocker = NrvRole::None;
    VX_TRY(nrv_getPinUnblockRole(ctx, role, unblocker));
    if (!nrv_isValidRole(unblocker)) {
        logMessage("No unblock role configured for this role");
        return CKR_ARGUMENTS_BAD;
    }
    // On a pin-pad reader too the card gets what the holder has typed: the pad is asked only for what was not given.
    const bool typedInFull = !bytesOfPin(newPin).empty() && (unblocker == NrvRole::Admin || !bytesOfPin(puk).empty());
    if (authType == AuthType::PinPad && typedInFull) authType = AuthType::Regular;
    bool linked = false;
    VX_TRY(initLinked(ctx, role, unblocker, authType, newPin, maxTries, puk, linked));
    if (puk && !ctx.facts.isCC) {
        logMessage("Passed PUK for non-CC token or in linked mode");
        return CKR_ARGUMENTS_BAD;
    }
    if (!linked) {
        if (authType != AuthType::Regular) {
            VX_TRY(initOnPad(ctx, role, unblocker));
            if (toBeChange) VX_TRY(nrv_setChangePin(ctx, role, true));
            return VXR_OK;
        }
        VX_TRY(initRegular(ctx, role, unblocker, bytesOfPin(newPin), maxTries, puk));
    }
    if (toBeChange) VX_TRY(nrv_setChangePin(ctx, role, true));
    return VXR_OK;
}

struct UnblockRequest {
    NrvRole roleByAdmin = NrvRole::None;
    NrvRole roleByPuk = NrvRole::None;
    NrvRole pukRole = NrvRole::None;
    ByteView response;
    OptionalPin newPin;
    uint32_t maxTries = kKeepMaxTries;
    bool toBeChange = false;
    bool onPad = false;  // the new PIN is typed on the pin pad
};

VxResult checkUnblockRequest(NrvContext& ctx, UnblockRequest& request, ByteView blob) {
    const bool withPuk = request.roleByPuk != NrvRole::None;
    if (blob.size() < kResponseSize || (blob.size() > kResponseSize) != withPuk) return CKR_ARGUMENTS_BAD;
    if (!nrv_isValidRole(request.roleByAdmin) || (withPuk && !nrv_isValidRole(request.roleByPuk))) {
        return CKR_ARGUMENTS_BAD;
    }
    AuthType authType{};
    VX_TRY(nrv_howToChangePin(ctx, request.roleByAdmin, true, std::nullopt, request.newPin, authType));
    NrvRole unblocker = NrvRole::None;
    VX_TRY(nrv_getPinUnblockRole(ctx, request.roleByAdmin, unblocker));
    if (unblocker != NrvRole::Admin) return CKR_ARGUMENTS_BAD;
    if (authType != AuthType::Regular) {
        if (withPuk) {
            logMessage("Unlock with PUK not supported by PINpad reader");
            return CKR_USER_TYPE_INVALID;
        }
        request.onPad = !request.newPin;
    }
    if (!request.newPin && !request.onPad) return CKR_ARGUMENTS_BAD;
    if (withPuk) {
        VX_TRY(nrv_getPinUnblockRole(ctx, request.roleByPuk, request.pukRole));
        if (!nrv_isValidRole(request.pukRole)) return CKR_ARGUMENTS_BAD;
    }
    request.response = blob.first(kResponseSize);
    return VXR_OK;
}

// In linked mode the response and the PUK unblock exactly the two ends of the user's link.
VxResult checkUnblockLinks(NrvContext& ctx, const UnblockRequest& request) {
    bool hasFile = false;
    VX_TRY(nrv_hasPinLinks(ctx, hasFile));
    if (!hasFile) return VXR_OK;
    if (nrv_pinLinkCheckValidUser(ctx) == CKR_DATA_INVALID) {
        PinLink pattern;
        VX_TRY(nrv_pinLinkGetDerivationTypeScheme(ctx, NrvRole::User, pattern));
        VX_TRY(nrv_pinLinkRoles(ctx, {.source = pattern.sourceRole, .target = pattern.targetRole, .changePin = false},
                                bytesOfPin(request.newPin)));
    }
    PinLink adminLink;
    PinLink userLink;
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, NrvRole::Admin, adminLink));
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, request.roleByAdmin, userLink));
    if (!adminLink.inUse() && !userLink.inUse()) return VXR_OK;
    if (!request.newPin) {
        logMessage("Unlock in Link mode not supported with PINpad");
        return CKR_FUNCTION_FAILED;
    }
    const auto unblocked = [&](NrvRole role) { return role == request.roleByAdmin || role == request.roleByPuk; };
    const bool consistent = adminLink.sourceRole == NrvRole::Admin && adminLink.targetRole == request.pukRole &&
                            unblocked(userLink.sourceRole) && unblocked(userLink.targetRole);
    if (consistent) return VXR_OK;
    nrv_pinLinkLogRecord(LogScope(kModule, "checkUnblockLinks"), "Admin", adminLink);
    logMessage("Inconsistent ROLES settings",
               {logHex("PUK", valueOf(request.pukRole)), logHex("roleByAdmin", valueOf(request.roleByAdmin)),
                logHex("roleByPUK", valueOf(request.roleByPuk))});
    return CKR_ARGUMENTS_BAD;
}

// The PUK of an administrator's link that still has the factory's values is the default one.
VxResult linkedPuk(NrvContext& ctx, ByteView given, Puk& puk) {
    PinLink adminLink;
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, NrvRole::Admin, adminLink));
    const bool factory = adminLink.sourceDerivation == PinLinkDerivation::Default &&
                         adminLink.targetDerivation == PinLinkDerivation::Default;
    if (!factory) return puk.assign(given) ? VXR_OK : CKR_ARGUMENTS_BAD;
    Buffer fallback;
    VX_TRY(nrv_getDefaultPuk(fallback));
    return puk.assign(fallback.view()) ? VXR_OK : CKR_ARGUMENTS_BAD;
}

// The .NET card takes the response with the unblock itself.
VxResult unblockNetRoles(NrvContext& ctx, const UnblockRequest& request, OptionalPin puk) {
    // Its pin pad cannot unblock, and the response travels with the new PIN.
    if (request.onPad) return CKR_ARGUMENTS_BAD;
    const ByteView newPin = bytesOfPin(request.newPin);
    VX_TRY(nrv_changeReferenceData_unblock_user_by_admin(ctx, request.roleByAdmin, request.response, newPin,
                                                         request.maxTries));
    if (puk) {
        Puk presented;
        VX_TRY(linkedPuk(ctx, *puk, presented));
        VX_TRY(nrv_changeReferenceData(ctx, PinOperation::UnblockByPuk, request.roleByPuk, presented.view(), newPin,
                                       request.maxTries));
        VX_TRY(nrv_setPinInitializedFlag(ctx, request.roleByPuk, true));
    }
    return VXR_OK;
}

// On the file-system card the administrator logs in first, and the roles are then unblocked without the response.
VxResult unblockRoles(NrvContext& ctx, const UnblockRequest& request, OptionalPin puk) {
    if (ctx.facts.isNet) return unblockNetRoles(ctx, request, puk);
    const VxResult answered = nrv_VerifyResponse(ctx, request.response);
    if (answered == VXR_OK) nrv_markLoggedIn(ctx, NrvRole::Admin, true);
    if (puk) VX_TRY(nrv_authenticateRole(ctx, request.pukRole, puk));
    VX_TRY(answered);
    VX_TRY(checkUnblockLinks(ctx, request));

    const ByteView newPin = bytesOfPin(request.newPin);
    if (request.onPad) {
        // The holder is told to use the pad unless the call must stay silent.
        VX_TRY(propIsOn("Silent") ? nrv_ppadModify(ctx, request.roleByAdmin, true, true)
                                  : ctx.engine->promptChangePin(ctx, request.roleByAdmin));
    } else {
        VX_TRY(nrv_changeReferenceData(ctx, PinOperation::UnblockByAdmin, request.roleByAdmin, std::nullopt, newPin,
                                       request.maxTries));
    }
    VX_TRY(nrv_setPinInitializedFlag(ctx, request.roleByAdmin, true));
    if (puk) {
        Puk presented;
        VX_TRY(linkedPuk(ctx, *puk, presented));
        VX_TRY(nrv_changeReferenceData(ctx, PinOperation::UnblockByPuk, request.roleByPuk, presented.view(), newPin,
                                       request.maxTries));
        VX_TRY(nrv_setPinInitializedFlag(ctx, request.roleByPuk, true));
    }
    if (request.toBeChange) {
        VX_TRY(nrvmd_setMustChangePinRole(ctx, request.roleByAdmin, true));
        if (puk) VX_TRY(nrvmd_setMustChangePinRole(ctx, request.roleByPuk, true));
    }
    return VXR_OK;
}

}  // namespace

NrvRole nrv_getSignRole(const NrvContext& ctx) {
    KVL_CHECK(ctx.facts.isCC, "token->nrv.isCC");
    KVL_CHECK(ctx.facts.isStaticProfile, "token->nrv.isStaticProfile");
    return NrvRole::Role3;
}

NrvRole nrv_getPUKRole(const NrvContext& ctx) {
    KVL_CHECK(ctx.facts.isCC, "token->nrv.isCC");
    KVL_CHECK(ctx.facts.isStaticProfile, "token->nrv.isStaticProfile");
    return NrvRole::Role4;
}

VxResult nrv_getDefaultPuk(Buffer& puk) {
    return vxPropGetStr("DefaultPuk", puk);
}

VxResult nrv_unlockGetChallenge(NrvContext& ctx, MutableBytes buffer, size_t& length) {
    LogScope log(kModule, __func__, {logInt("size", buffer.size())});
    VX_TRY(log, refuseVirtualReadOnly(ctx));
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    if (ctx.facts.sis == SisState::PukUnblocks)
        return log.fail(VXR_BAD_STATE, "SIS profile with PUK, function blocked");
    VX_TRY(log, nrv_checkUnlockAvailable(ctx));

    length = kChallengeSize;
    NrvRole unblocker = NrvRole::None;
    VX_TRY(log, nrv_getPinUnblockRole(ctx, NrvRole::User, unblocker));
    bool challengeResponse = false;
    if (nrv_isValidRole(unblocker)) VX_TRY(log, nrv_isRoleChallengeResponse(ctx, unblocker, challengeResponse));
    if (!challengeResponse) return log.leave(VXR_BAD_STATE);
    if (buffer.empty()) return log.leave(VXR_OK);
    if (buffer.size() < kChallengeSize) return log.leave(CKR_BUFFER_TOO_SMALL);

    Challenge challenge = {};
    VX_TRY(log, nrv_getChallenge(ctx, challenge));
    ctx.facts.unblockChallenge = challenge;
    std::ranges::copy(challenge, buffer.begin());
    log.add({logSecretBytes("challenge", challenge)});
    return log.leave(VXR_OK);
}

VxResult nrv_initPinRole(NrvContext& ctx, UserType userType, OptionalPin newPin, uint32_t maxTries, bool toBeChange,
                         OptionalPin puk) {
    LogScope log(
        kModule, __func__,
        {logHex("userType", userType), logSecretBytes("pin", bytesOfPin(newPin)), logInt("retryCounter", maxTries),
         logInt("toBeChange", toBeChange), logSecretBytes("puk", bytesOfPin(puk))});
    const NrvRole role = nrv_userTypeToRole(userType);
    if (role == NrvRole::None) return log.leave(CKR_USER_TYPE_INVALID);
    const VxResult result = initPinRole(ctx, role, newPin, maxTries, toBeChange, puk);
    nrv_dropPinInfoData(ctx, role);
    if (role == NrvRole::Admin) nrv_dropAdminRetryCount(ctx);
    return log.leave(changeResult(result));
}

VxResult nrv_unlockRolesComplete(NrvContext& ctx, NrvRole roleByAdmin, NrvRole roleByPuk, ByteView blob,
                                 OptionalPin newPin, uint32_t maxTries, bool toBeChange) {
    // Traces show this step under its old spelling, which their readers search for.
    LogScope log(kModule, "nrv_unlockRolesComlplete",
                 {logHex("roleByAdmin", valueOf(roleByAdmin)), logHex("roleByPUK", valueOf(roleByPuk)),
                  logSecretBytes("response", blob), logSecretBytes("pin", bytesOfPin(newPin)),
                  logInt("retryCounter", maxTries), logInt("toBeChange", toBeChange)});
    UnblockRequest request = {.roleByAdmin = roleByAdmin,
                              .roleByPuk = roleByPuk,
                              .newPin = newPin,
                              .maxTries = maxTries,
                              .toBeChange = toBeChange};
    VX_TRY(log, checkUnblockRequest(ctx, request, blob));
    Puk puk;
    if (roleByPuk != NrvRole::None) {
        VX_TRY(log, unmaskPuk(ctx, request.response, blob.subspan(kResponseSize), puk));
        log.message("Unlock");
    }

    const VxResult result =
        unblockRoles(ctx, request, roleByPuk != NrvRole::None ? OptionalPin(puk.view()) : std::nullopt);
    (void)nrv_LogoutRole(ctx, NrvRole::Admin | request.pukRole);
    nrv_dropAdminRetryCount(ctx);
    if (result == VXR_OK) {
        nrv_dropPinInfoData(ctx, roleByAdmin);
        if (roleByPuk != NrvRole::None) nrv_dropPinInfoData(ctx, roleByPuk);
    }
    return log.leave(changeResult(result));
}

VxResult nrv_unlockComplete(NrvContext& ctx, ByteView response, OptionalPin newPin, uint32_t maxTries, bool toBeChange,
                            UserType userType) {
    LogScope log(kModule, __func__,
                 {logSecretBytes("response", response), logSecretBytes("pin", bytesOfPin(newPin)),
                  logInt("retryCounter", maxTries), logInt("toBeChange", toBeChange), logHex("user", userType)});
    const NrvRole role = nrv_userTypeToRole(userType);
    if (role == NrvRole::None) return log.leave(CKR_USER_TYPE_INVALID);
    // In linked mode the response carries the masked PUK too, which unblocks the signature PIN beside the role.
    NrvRole second = NrvRole::None;
    if (ctx.facts.isCC) {
        PinLinkCCStatus status = kLinkStatusNone;
        VX_TRY(log, nrv_pinLinkGetCCStatus(ctx, status));
        if (status == kLinkStatusLinked) second = nrv_getSignRole(ctx);
    }
    constexpr size_t kLongestLinkedResponse = kResponseSize + kMaxPukSize;
    const bool fits = second == NrvRole::None
                          ? response.size() == kResponseSize
                          : response.size() >= kResponseSize + kMinPukSize && response.size() <= kLongestLinkedResponse;
    if (!fits) return log.leave(CKR_ARGUMENTS_BAD);
    VxResult result = nrv_unlockRolesComplete(ctx, role, second, response, newPin, maxTries, toBeChange);
    (void)nrv_Logout(ctx, CKU_SO);
    (void)nrv_Logout(ctx, userType);
    ctx.login.userLoggedIn = false;
    ctx.login.adminLoggedIn = false;
    if (result == VXR_BAD_ARGUMENT) result = SCARD_E_INVALID_PARAMETER;
    return log.leave(result);
}

VxResult nrv_activateApplet(NrvContext& ctx, ByteView pin, bool counterOnly) {
    LogScope log(kModule, __func__, {logSecretBytes("pin", pin), logInt("counterOnly", counterOnly)});
    (void)ctx;
    return log.leave(CKR_FUNCTION_NOT_SUPPORTED);
}
