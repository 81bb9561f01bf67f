#include "Norvane/pin/change.h"

#include "CRYPTO/cipher.h"
#include "Norvane/card/card_props.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/link/transmit.h"
#include "Norvane/net/pin_methods.h"
#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/challenge.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_link_derive.h"
#include "Norvane/pin/pin_link_repair.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/pin_pad.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/pin_status.h"
#include "Norvane/pin/policy_evaluation.h"
#include "Norvane/pin/retries.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/session_pin.h"
#include "Norvane/pin/typed_value.h"
#include "Norvane/pin/verify.h"
#include "log/log.h"
#include "windows/minidriver.h"
#include "windows/protected_buffer.h"

namespace {

constexpr const char* kModule = "nrv_pin";

constexpr uint8_t kChangeWithTriesP1 = 0x02;
constexpr uint8_t kUnblockByAdminP1 = 0x10;
constexpr uint8_t kUnblockByAdminWithTriesP1 = 0x90;
constexpr uint8_t kUnblockByPukP1 = 0x00;
constexpr uint8_t kUnblockByPukWithTriesP1 = 0x80;

constexpr TlvTag kAdminKeyTemplate = 0xA5;
constexpr TlvTag kAdminKeyTag = 0xDF29;
constexpr TlvTag kTryLimitTag = 0xDF3D;

// A plus card takes the new limit of tries in front of the PINs.
bool sendsMaxTries(const NrvContext& ctx, uint32_t maxTries) {
    return ctx.facts.isPlusCard && maxTries != kKeepMaxTries;
}

Apdu pinCommand(const NrvContext& ctx, Ins ins, uint8_t p1, uint8_t p1WithTries, NrvRole role, uint32_t maxTries) {
    const bool withTries = sendsMaxTries(ctx, maxTries);
    Apdu apdu = nrvCommand(ctx, ins, withTries ? p1WithTries : p1, nrv_roleToPinRef(ctx, role));
    if (ctx.facts.isPlusCard) apdu.cla |= kClaProprietary;
    if (withTries) apdu.addByte(lowByte(maxTries));
    return apdu;
}

// The card's verdict on a new PIN that its policy refused.
VxResult policyRefusal(NrvContext& ctx) {
    PpError error = PpError::Ok;
    if (nrv_getPPErrors(ctx, error) == VXR_OK && error == PpError::PinTryLimit) return SCARD_E_INVALID_PARAMETER;
    return CKR_PIN_INVALID;
}

// What a new PIN was given: it holds from now, and counts as set.
void markNewPin(NrvContext& ctx, NrvRole role) {
    nrv_setPinValidityStartTimeNOW(ctx, role);
    (void)nrv_setPinInitializedFlag(ctx, role, true);
}

VxResult nrvmd_changeReferenceData_changePin_admin(NrvContext& ctx, ByteView newKey, uint32_t maxTries) {
    LogScope log(kModule, __func__, {logSecretBytes("newKey", newKey), logInt("maxTries", maxTries)});
    if (newKey.size() != kAdminKeySize) return log.leave(CKR_PIN_LEN_RANGE);
    SmScope sm(ctx);
    VX_TRY(log, sm.open());
    Apdu apdu = nrvCommand(ctx, Ins::PutData, 0x00, 0xFF);
    apdu.openTag(kAdminKeyTemplate).openInnerTag(kAdminKeyTag, newKey);
    if (maxTries != kKeepMaxTries) apdu.addInnerTagByte(kTryLimitTag, lowByte(maxTries));
    VX_TRY(log, nrvApduSend(ctx, Sm::Case3 | Sm::Required, apdu));
    // The card has forgotten the old key's login.
    nrv_markLoggedIn(ctx, NrvRole::Admin, false);
    return log.leave(VXR_OK);
}

VxResult nrvmd_changeReferenceData_changePin_user(NrvContext& ctx, NrvRole role, ByteView oldPin, ByteView newPin,
                                                  uint32_t maxTries) {
    LogScope log(kModule, __func__,
                 {logHex("role", valueOf(role)), logSecretBytes("oldPin", oldPin), logSecretBytes("newPin", newPin)});
    const bool padded = !ctx.facts.isPlusCard;
    PinValue oldField;
    PinValue newField;
    VX_TRY(log, encodePinField(oldPin, padded, oldField));
    VX_TRY(log, encodePinField(newPin, padded, newField));

    PinSmScope sm(ctx);
    VX_TRY(log, sm.openFor(role));
    Apdu apdu = pinCommand(ctx, Ins::ChangeReferenceData, 0x00, kChangeWithTriesP1, role, maxTries);
    if (!padded) apdu.addByte(lowByte(oldField.size()));
    apdu.add(oldField).add(newField);
    const VxResult sent = nrvApduTransmit(ctx, Sm::Case3, apdu);
    if (sent == VXR_ANSWER_LOST) {
        VX_TRY(log, nrvPinChangeAfterLostAnswer(ctx, role, newPin));
        markNewPin(ctx, role);
        return log.leave(VXR_OK);
    }
    VX_TRY(log, sent);
    if (apdu.sw == Sw::WrongData) return log.leave(policyRefusal(ctx));
    if (apdu.sw == Sw::ReferenceDataUnusable) return log.leave(VXR_PIN_BLOCKED);

    nrv_dropRetryCount(ctx, role);
    VX_TRY(log, apduStatusToError(apdu.sw));
    const VerifyOptions noChecks = {.checkInit = false, .checkValidity = false};
    if (nrv_VerifyPinPT(ctx, role, newPin, noChecks) == VXR_OK) markNewPin(ctx, role);
    return log.leave(VXR_OK);
}

VxResult nrvmd_changeReferenceData_unblock_user_by_admin(NrvContext& ctx, NrvRole role, ByteView newPin,
                                                         uint32_t maxTries) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("newPin", newPin)});
    PinValue newField;
    VX_TRY(log, encodePinField(newPin, !ctx.facts.isPlusCard, newField));

    PinSmScope sm(ctx);
    VX_TRY(log, sm.openFor(role));
    Apdu apdu = pinCommand(ctx, Ins::ResetRetryCounter, kUnblockByAdminP1, kUnblockByAdminWithTriesP1, role, maxTries);
    apdu.add(newField);
    VX_TRY(log, nrvApduTransmit(ctx, Sm::Case3, apdu));
    if (apdu.sw == Sw::WrongData) return log.leave(policyRefusal(ctx));
    VX_TRY(log, apduStatusToError(apdu.sw));
    markNewPin(ctx, role);
    nrv_markLoggedIn(ctx, role, false);  // an unblock logs the role out
    return log.leave(VXR_OK);
}

VxResult unblockByPuk(NrvContext& ctx, NrvRole role, ByteView puk, ByteView newPin, uint32_t maxTries) {
    NrvRole pukRole = NrvRole::None;
    VX_TRY(nrv_getPinUnblockRole(ctx, role, pukRole));
    if (!nrv_isValidRole(pukRole)) return CKR_FUNCTION_FAILED;
    const bool padded = !ctx.facts.isPlusCard;
    PinValue pukField;
    PinValue newField;
    VX_TRY(encodePinField(puk, padded, pukField));
    VX_TRY(encodePinField(newPin, padded, newField));

    PinSmScope sm(ctx);
    VX_TRY(sm.openFor(role));
    Apdu apdu = pinCommand(ctx, Ins::ResetRetryCounter, kUnblockByPukP1, kUnblockByPukWithTriesP1, role, maxTries);
    if (!padded) apdu.addByte(lowByte(pukField.size()));
    apdu.add(pukField).add(newField);
    VX_TRY(nrvApduTransmit(ctx, Sm::Case3, apdu));
    if (apdu.sw == Sw::WrongData) return policyRefusal(ctx);
    nrv_dropRetryCount(ctx, pukRole);
    VX_TRY(apduStatusToError(apdu.sw));

    const VerifyOptions noChecks = {.checkInit = false, .checkValidity = false};
    if (nrv_VerifyPinPT(ctx, pukRole, puk, noChecks) == VXR_OK) {
        markNewPin(ctx, role);
        nrv_markLoggedIn(ctx, role, false);
    }
    return VXR_OK;
}

// The card must not hold the new PIN against the role's history: an unblock sets it, the holder did not choose it.
VxResult unblockByAdminKeepingPolicy(NrvContext& ctx, NrvRole role, ByteView newPin, uint32_t maxTries) {
    // Only a history needs lifting. The .NET card of version 6 keeps no policy, and could not take one back.
    PinPolicy policy;
    const bool havePolicy = nrv_getPinPolicy(ctx, role, policy) == VXR_OK && policy.historyNb != 0;
    if (havePolicy) {
        PinPolicy withoutHistory = policy;
        withoutHistory.historyNb = 0;
        VX_TRY(nrv_setPinPolicy(ctx, role, withoutHistory));
    }
    const VxResult unblocked = nrv_changeReferenceData_unblock_user_by_admin(ctx, role, std::nullopt, newPin, maxTries);
    const VxResult restored = havePolicy ? nrv_setPinPolicy(ctx, role, policy) : VXR_OK;
    VX_TRY(unblocked);
    VX_TRY(restored);
    if (ctx.facts.isPlusCard) {
        PinInfoData data;
        VX_TRY(nrv_getPinInfoData(ctx, role, data));
        data.fieldsPresent = PinDataField::Df21;
        VX_TRY(nrv_setPinInfoData(ctx, role, data));
    }
    return VXR_OK;
}

int32_t netMaxTries(uint32_t maxTries) {
    return static_cast<int32_t>(maxTries);
}

// The .NET card's answer to its challenge: `given` is the administrator's key, or the response itself.
VxResult netResponse(NrvContext& ctx, ByteView given, Response& response) {
    if (given.size() == kResponseSize) return response.assign(given) ? VXR_OK : VXR_BAD_ARGUMENT;
    if (given.size() != kAdminKeySize) return CKR_PIN_INCORRECT;
    Challenge challenge = {};
    VX_TRY(nrvnet_getChallengeEx(ctx, challenge));
    const VxResult enciphered = nrv_des3EncryptBlock(given, challenge, response);
    memWipe(challenge.data(), challenge.size());
    return enciphered;
}

VxResult nrvnet_changeReferenceData_changePin_admin(NrvContext& ctx, OptionalPin oldKey, ByteView newKey,
                                                    uint32_t maxTries) {
    LogScope log(kModule, __func__, {logSecretBytes("newKey", newKey)});
    Response response;
    VX_TRY(log, netResponse(ctx, bytesOfPin(oldKey), response));
    const NetReferenceChange change = {.mode = NetReferenceMode::Change,
                                       .role = NrvRole::Admin,
                                       .proof = response.view(),
                                       .newValue = newKey,
                                       .maxTries = netMaxTries(maxTries)};
    return log.leave(nrvnet_changeReferenceData(ctx, change));
}

// Under a session value the new PIN travels enciphered with the old PIN's key; without one both go in clear.
VxResult nrvnet_changeReferenceData_changePin_user(NrvContext& ctx, NrvRole role, ByteView oldPin, ByteView newPin,
                                                   uint32_t maxTries) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    SessionPin session;
    const VxResult made = nrvnet_generateSessionPinEx(ctx, role, oldPin, session);
    if (made == CKR_PIN_LOCKED) return log.leave(made);
    // The card has counted the wrong PIN already.
    if (made == VXR_ACCESS_DENIED) return log.leave(nrv_explainRefusal(ctx, role, made));
    constexpr size_t kBlock = 8;
    Secret<kMaxPinSize + kBlock> enciphered;
    NrvRole proofRole = role;
    ByteView proof = oldPin;
    ByteView value = newPin;
    if (made == VXR_OK) {
        Secret<kMaxPinSize + kBlock> padded;
        const size_t fill = kBlock - newPin.size() % kBlock;
        if (!padded.assign(newPin)) return log.leave(CKR_PIN_LEN_RANGE);
        for (size_t added = 0; added < fill; ++added) {
            if (!padded.append(bytesOf(static_cast<uint8_t>(fill)))) return log.leave(CKR_PIN_LEN_RANGE);
        }
        NetPinKey key;
        VX_TRY(log, nrvnet_pinKey(oldPin, key));
        if (!enciphered.resize(padded.size())) return log.leave(CKR_PIN_LEN_RANGE);
        VX_TRY(log, des3EcbEncrypt(key.view(), padded.view(), enciphered.bytes()));
        proof = session.view();
        value = enciphered.view();
    }
    const NetAuthenticatorChange change = {.mode = NetAuthenticatorMode::Change,
                                           .role = proofRole,
                                           .proof = proof,
                                           .targetRole = role,
                                           .newValue = value,
                                           .maxTries = netMaxTries(maxTries)};
    const VxResult result = nrvnet_changeAuthenticatorEx(ctx, change);
    if (result == VXR_OK) return log.leave(VXR_OK);
    uint32_t tries = kUnknownTries;
    return log.leave(nrvnet_getTriesCount(ctx, role, tries) == VXR_OK && tries == 0 ? CKR_PIN_LOCKED : result);
}

// With the response of `unblocker`, or with one made from the key that it logged in with.
VxResult nrvnet_unblock(NrvContext& ctx, NrvRole role, NrvRole unblocker, ByteView proof, ByteView newPin,
                        uint32_t maxTries) {
    const NetAuthenticatorChange change = {.mode = NetAuthenticatorMode::Unblock,
                                           .role = unblocker,
                                           .proof = proof,
                                           .targetRole = role,
                                           .newValue = newPin,
                                           .maxTries = netMaxTries(maxTries)};
    if (nrvnet_changeAuthenticatorEx(ctx, change) == VXR_OK) return VXR_OK;
    const NetReferenceChange reference = {.mode = NetReferenceMode::Unblock,
                                          .role = role,
                                          .proof = proof,
                                          .newValue = newPin,
                                          .maxTries = netMaxTries(maxTries)};
    return nrvnet_changeReferenceData(ctx, reference);
}

VxResult nrvnet_changeReferenceData_unblock_user_by_admin(NrvContext& ctx, NrvRole role, OptionalPin response,
                                                          ByteView newPin, uint32_t maxTries) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("newPin", newPin)});
    NrvRole unblocker = NrvRole::None;
    VX_TRY(log, nrv_getPinUnblockRole(ctx, role, unblocker));
    if (!nrv_isValidRole(unblocker)) return log.leave(CKR_FUNCTION_FAILED);
    Response proof;
    if (response && response->size() == kResponseSize) {
        VX_TRY(log, netResponse(ctx, *response, proof));
    } else {
        OpenBuffer key;
        if (key.open(ctx.login.of(unblocker).cachedValue) != VXR_OK || key.bytes().size() != kAdminKeySize) {
            return log.leave(CKR_USER_NOT_LOGGED_IN);
        }
        VX_TRY(log, netResponse(ctx, key.bytes(), proof));
    }
    return log.leave(nrvnet_unblock(ctx, role, unblocker, proof.view(), newPin, maxTries));
}

// Both PINs are typed on the pad. A CC card that still wants its PIN changed logs the role in on the pad, which
// settles the new PIN.
VxResult changeOnPad(NrvContext& ctx, NrvRole role) {
    std::optional<CardBalloon> balloon;
    nrv_ppadShowBalloon(ctx, kBalloonPinPadChange, balloon);
    VX_TRY(nrv_ppadModify(ctx, role, false, false));
    (void)nrv_setRolePinCache(ctx, role, false, {});
    if (!ctx.facts.isCC || !ctx.facts.isStaticProfile) return VXR_OK;
    bool mustChange = false;
    VX_TRY(nrv_getMustChangePinRole(ctx, role, mustChange));
    if (!mustChange) return VXR_OK;
    if (balloon) balloon->change(kBalloonPinPadLogin);
    VX_TRY(nrv_authenticateRole(ctx, role, std::nullopt));
    if (role == NrvRole::User) VX_TRY(nrv_ensureLoginRole(ctx, role));
    nrv_setPinValidityStartTimeNOW(ctx, role);
    return nrv_setPinInitializedFlag(ctx, role, true);
}

// Both ends of the role's link get the values that the new PIN derives. `handled` is false where the role's PIN is
// changed as if there were no links.
VxResult setLinkedPin(NrvContext& ctx, NrvRole role, AuthType authType, OptionalPin oldPin, OptionalPin newPin,
                      uint32_t maxTries, bool& handled, PinLink& link) {
    PinLinkCCStatus status = kLinkStatusNone;
    VX_TRY(nrv_pinLinkGetCCStatus(ctx, status));
    if (status == kLinkStatusNone) return VXR_OK;
    handled = true;
    if (status == (kLinkStatusUserBroken | kLinkStatusInterrupted)) {
        if (!oldPin || !newPin) return CKR_ARGUMENTS_BAD;
        return nrv_pinLinkFixUserBroken(ctx, *oldPin, *newPin);
    }
    if (status != kLinkStatusLinked) {
        logMessage("Inconsistent function state");
        return CKR_FUNCTION_FAILED;
    }
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, role, link));
    if (!link.inUse() || link.state != PinLinkState::Current) {
        link = {};
        handled = false;
        return VXR_OK;
    }
    if (!has(authType, AuthType::Regular) || !oldPin || !newPin) {
        logMessage("Linked PIN cannot be changed via PIN PAD");
        return CKR_FUNCTION_FAILED;
    }
    if (link.involves(NrvRole::Admin) && nrv_ppadCanModify(ctx)) return CKR_USER_TYPE_INVALID;

    PinValue source;
    PinValue target;
    VX_TRY(nrv_pinLinkDeriveCurrentRole(ctx, role, *oldPin, source, target));
    for (const RoleValue end : {RoleValue{link.sourceRole, source.view()}, RoleValue{link.targetRole, target.view()}}) {
        if (end.role != NrvRole::User && end.role != NrvRole::Admin) continue;
        // Changing a PIN to itself logs it in on cards that would otherwise ask it to be changed first.
        if (end.role == NrvRole::User && !ctx.facts.isPlusCard) {
            VX_TRY(nrv_changePin(ctx, end.role, end.value, end.value, kKeepMaxTries));
        } else {
            VX_TRY(nrv_authenticateRole(ctx, end.role, end.value));
        }
    }
    VX_TRY(nrv_setRolePinCache(ctx, link.sourceRole, false, source.view()));
    VX_TRY(nrv_setRolePinCache(ctx, link.targetRole, false, target.view()));
    return nrv_pinLinkRoles(ctx, {.source = link.sourceRole, .target = link.targetRole, .maxTries = maxTries}, *newPin);
}

}  // namespace

VxResult nrv_checkNewPin(NrvContext& ctx, NrvRole role, ByteView newPin) {
    PinPolicy policy;
    VX_TRY(nrv_getPinPolicy(ctx, role, policy));
    const PinPolicyStatus broken = nrv_checkPP(policy, newPin);
    if (broken == PinPolicyStatus::None) return VXR_OK;
    if (has(broken, PinPolicyStatus::TooShort | PinPolicyStatus::TooLong)) {
        logMessage(broken == PinPolicyStatus::TooLong ? "The length of password provided was too long"
                                                      : "The length of password provided was too short");
        return CKR_PIN_LEN_RANGE;
    }
    return CKR_PIN_INVALID;
}

VxResult nrv_changePin(NrvContext& ctx, NrvRole role, OptionalPin oldPin, OptionalPin newPin, uint32_t maxTries) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("maxTries", maxTries)});
    AuthType authType{};
    VX_TRY(log, nrv_howToChangePin(ctx, role, false, oldPin, newPin, authType));
    if (authType == AuthType::PinPad && (bytesOfPin(oldPin).empty() || bytesOfPin(newPin).empty())) {
        return log.leave(VXR_BAD_STATE);
    }
    if (authType != AuthType::Regular && authType != AuthType::PinPad) return log.leave(CKR_FUNCTION_FAILED);
    return log.leave(nrv_changeReferenceData(ctx, PinOperation::Change, role, oldPin, bytesOfPin(newPin), maxTries));
}

VxResult nrv_changeReferenceData(NrvContext& ctx, PinOperation operation, NrvRole role, OptionalPin proof,
                                 ByteView newPin, uint32_t maxTries) {
    LogScope log(kModule, __func__, {logInt("pinOperation", valueOf(operation)), logHex("role", valueOf(role))});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    VxResult result = VXR_OK;
    switch (operation) {
        case PinOperation::Change:
            result = role == NrvRole::Admin
                         ? nrv_changeReferenceData_changePin_admin(ctx, proof, newPin, maxTries)
                         : nrv_changeReferenceData_changePin_user(ctx, role, bytesOfPin(proof), newPin, maxTries);
            break;
        case PinOperation::UnblockByAdmin:
            result = role == NrvRole::Admin ? VXR_BAD_STATE : unblockByAdminKeepingPolicy(ctx, role, newPin, maxTries);
            break;
        case PinOperation::UnblockByPuk:
            result = nrv_changeReferenceData_unblock_user_by_PUK(ctx, role, bytesOfPin(proof), newPin, maxTries);
            break;
    }
    VX_TRY(log, result);
    nrv_dropPinInfoData(ctx, role);
    if (role == NrvRole::Admin) {
        nrv_dropAdminRetryCount(ctx);
        if (maxTries != kKeepMaxTries) nrv_dropCached(ctx, "retryCount_2_T_data");
    }
    return log.leave(VXR_OK);
}

VxResult nrv_changeReferenceData_changePin_admin(NrvContext& ctx, OptionalPin oldKey, ByteView newKey,
                                                 uint32_t maxTries) {
    if (ctx.facts.isNet) return nrvnet_changeReferenceData_changePin_admin(ctx, oldKey, newKey, maxTries);
    if (oldKey) VX_TRY(nrv_authenticateRole(ctx, NrvRole::Admin, *oldKey));
    return nrvmd_changeReferenceData_changePin_admin(ctx, newKey, maxTries);
}

VxResult nrv_changeReferenceData_changePin_user(NrvContext& ctx, NrvRole role, ByteView oldPin, ByteView newPin,
                                                uint32_t maxTries) {
    if (ctx.facts.isNet) return nrvnet_changeReferenceData_changePin_user(ctx, role, oldPin, newPin, maxTries);
    const VxResult result = nrvmd_changeReferenceData_changePin_user(ctx, role, oldPin, newPin, maxTries);
    return result == VXR_PIN_INCORRECT ? CKR_PIN_INCORRECT : result;
}

VxResult nrv_changeReferenceData_unblock_user_by_admin(NrvContext& ctx, NrvRole role, OptionalPin response,
                                                       ByteView newPin, uint32_t maxTries) {
    // The file-system card's administrator is logged in already; only the .NET card takes a response here.
    if (ctx.facts.isNet) return nrvnet_changeReferenceData_unblock_user_by_admin(ctx, role, response, newPin, maxTries);
    return nrvmd_changeReferenceData_unblock_user_by_admin(ctx, role, newPin, maxTries);
}

VxResult nrv_changeReferenceData_unblock_user_by_PUK(NrvContext& ctx, NrvRole role, ByteView puk, ByteView newPin,
                                                     uint32_t maxTries) {
    LogScope log(kModule, __func__,
                 {logHex("role", valueOf(role)), logSecretBytes("puk", puk), logSecretBytes("newPin", newPin)});
    if (ctx.facts.isNet) {
        NrvRole unblocker = NrvRole::None;
        VX_TRY(log, nrv_getPinUnblockRole(ctx, role, unblocker));
        if (!nrv_isValidRole(unblocker)) return log.leave(CKR_FUNCTION_FAILED);
        return log.leave(nrvnet_unblock(ctx, role, unblocker, puk, newPin, maxTries));
    }
    const VxResult result = unblockByPuk(ctx, role, puk, newPin, maxTries);
    return log.leave(result == VXR_PIN_INCORRECT ? CKR_PIN_INCORRECT : result);
}

VxResult nrv_resetPIN(NrvContext& ctx, NrvRole role, ByteView newPin, uint32_t maxTries) {
    LogScope log(kModule, __func__,
                 {logHex("role", valueOf(role)), logSecretBytes("newPin", newPin), logInt("maxRetries", maxTries)});
    NrvRole unblocker = NrvRole::None;
    VX_TRY(log, nrv_getPinUnblockRole(ctx, role, unblocker));
    if (unblocker == NrvRole::None) return log.fail(CKR_FUNCTION_FAILED, "Unblocking role not defined for this role");
    AuthType authType{};
    VX_TRY(log, nrv_howToChangePin(ctx, role, true, std::nullopt, newPin, authType));
    // A new PIN that was typed goes to the card as it is, as in a change; the pad is asked only when none was given.
    const bool typed = authType == AuthType::Regular || (authType == AuthType::PinPad && !newPin.empty());
    if (typed) return log.leave(nrv_resetPIN_regular(ctx, role, newPin, maxTries));
    if (authType == AuthType::PinPad) return log.leave(nrv_ppadModify(ctx, role, true, unblocker == NrvRole::Admin));
    return log.leave(CKR_FUNCTION_FAILED);
}

VxResult nrv_resetPIN_regular(NrvContext& ctx, NrvRole role, ByteView newPin, uint32_t maxTries) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    NrvRole unblocker = NrvRole::None;
    VX_TRY(log, nrv_getPinUnblockRole(ctx, role, unblocker));
    if (!nrv_isValidRole(unblocker)) return log.leave(CKR_FUNCTION_FAILED);
    if (unblocker == NrvRole::Admin) {
        VX_TRY(log, nrv_ensureLoginRole(ctx, NrvRole::Admin));
        return log.leave(
            nrv_changeReferenceData(ctx, PinOperation::UnblockByAdmin, role, std::nullopt, newPin, maxTries));
    }
    OpenBuffer puk;
    VX_TRY(log, puk.open(ctx.login.of(unblocker).cachedValue) == VXR_OK ? VXR_OK : CKR_USER_NOT_LOGGED_IN);
    return log.leave(
        nrv_changeReferenceData(ctx, PinOperation::UnblockByPuk, role, ByteView(puk.bytes()), newPin, maxTries));
}

namespace {

// The card takes a change of a PIN for a login of its role. The role's flag says so, or the logout that ends the flow
// would pass the role by and leave the card open to whoever calls next.
void noteChangeLoggedIn(NrvContext& ctx, NrvRole role) {
    if (nrv_isValidRole(role)) ctx.login.of(role).loggedIn = true;
}

}  // namespace

VxResult nrv_setPin(NrvContext& ctx, NrvRole role, OptionalPin oldPin, OptionalPin newPin, uint32_t maxTries) {
    LogScope log(kModule, __func__,
                 {logHex("role", valueOf(role)), logSecretBytes("old_pin", bytesOfPin(oldPin)),
                  logSecretBytes("new_pin", bytesOfPin(newPin))});
    if (ctx.facts.isVirtual) VX_TRY(log, nrv_checkWritable(ctx));
    AuthType authType{};
    VX_TRY(log, nrv_howToChangePin(ctx, role, false, oldPin, newPin, authType));
    if (has(authType, AuthType::Regular) && (!oldPin || !newPin)) return log.leave(CKR_ARGUMENTS_BAD);
    // The administrator's value is a key of its own fixed size, which no PIN policy describes.
    if (newPin && role != NrvRole::Admin) VX_TRY(log, nrv_checkNewPin(ctx, role, *newPin));
    bool linked = false;
    VX_TRY(log, nrv_hasPinLinks(ctx, linked));
    if (linked) {
        bool handled = false;
        PinLink link;
        const VxResult result = setLinkedPin(ctx, role, authType, oldPin, newPin, maxTries, handled, link);
        if (handled) {
            if (!ctx.facts.isVirtual) {
                // Both ends may have been logged in on the way, by a change or a login, whether the flow ended well
                // or not.
                noteChangeLoggedIn(ctx, role);
                noteChangeLoggedIn(ctx, link.otherEnd(role));
                (void)nrv_unauthenticateRole(ctx, role | link.otherEnd(role));
            }
            return log.leave(result == VXR_ACCESS_DENIED ? CKR_DEVICE_ERROR : result);
        }
        VX_TRY(log, result);
    }
    if (authType == AuthType::PinPad && !oldPin && !newPin) {
        const VxResult result = changeOnPad(ctx, role);
        if (result == VXR_OK) noteChangeLoggedIn(ctx, role);
        (void)nrv_unauthenticateRole(ctx, role);
        return log.leave(result == VXR_ACCESS_DENIED ? CKR_DEVICE_ERROR : result);
    }

    PinValue oldValue;
    PinValue newValue;
    if (oldPin) VX_TRY(log, nrv_deriveCurrentRoleKeyValue(ctx, role, *oldPin, oldValue));
    if (newPin) VX_TRY(log, nrv_deriveCurrentRoleKeyValue(ctx, role, *newPin, newValue));
    VxResult result = nrv_changePin(ctx, role, oldPin ? OptionalPin(oldValue.view()) : std::nullopt,
                                    newPin ? OptionalPin(newValue.view()) : std::nullopt, maxTries);
    if (result == VXR_OK) {
        result = nrv_setRolePinCache(ctx, role, false, newValue.view());
        noteChangeLoggedIn(ctx, role);
    }
    if (!ctx.facts.isVirtual) (void)nrv_unauthenticateRole(ctx, role);
    return log.leave(result == VXR_ACCESS_DENIED ? CKR_DEVICE_ERROR : result);
}
