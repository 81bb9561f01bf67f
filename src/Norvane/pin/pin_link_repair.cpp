#include "Norvane/pin/pin_link_repair.h"

#include "Norvane/pin/change.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_link_derive.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/typed_value.h"
#include "Norvane/pin/verify.h"
#include "TOOL/base/owner.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_rolesLink";
constexpr size_t kMaxGivenPuk = 16;

// The first invalid record that names the role.
VxResult firstInvalid(NrvContext& ctx, NrvRole role, PinLink& link) {
    PinLinkConfig config;
    VX_TRY(nrv_pinLinkGetConfig(ctx, config));
    const InvalidLinks invalid = nrv_pinLinkFindInvalidRecs(config, role);
    if (invalid.count == 0) return CKR_FUNCTION_FAILED;
    link = config.links[invalid.indexes[0]];
    return VXR_OK;
}

VxResult clearRecord(NrvContext& ctx, NrvRole targetRole, PinLinkState state) {
    PinLinkConfig config;
    VX_TRY(nrv_pinLinkGetConfig(ctx, config));
    const PinLinkMatch match = nrv_pinLinkEnumTarget(config, targetRole, state);
    if (!match.index) return VXR_OK;
    config.links[*match.index] = {};
    return nrv_pinLinkSetConfig(ctx, config);
}

bool accepts(NrvContext& ctx, NrvRole role, const PinValue& value) {
    return nrv_authenticateRole(ctx, role, value.view()) == VXR_OK;
}

struct EndValues {
    NrvRole role = NrvRole::None;
    PinValue oldValue;
    PinValue newValue;
    bool changed = false;  // the card holds the new value already

    bool same() const { return bytesEqual(oldValue.view(), newValue.view()); }
};

VxResult takeGivenPuk(ByteView puk, PinValue& value) {
    if (puk.size() > kMaxGivenPuk) return CKR_ARGUMENTS_BAD;
    return value.assign(puk) ? VXR_OK : CKR_ARGUMENTS_BAD;
}

VxResult adminKey(NrvContext& ctx, ByteView typed, PinValue& value) {
    Secret<kAdminKeySize> key;
    VX_TRY(nrv_MakeCurrentAdminKeyValue(ctx, typed, key));
    return value.assign(key.view()) ? VXR_OK : CKR_BUFFER_TOO_SMALL;
}

// Derives both ends with the record; `admin` and `puk` take what belongs to each.
VxResult deriveEnds(NrvContext& ctx, PinLink link, ByteView typed, EndValues& admin, EndValues& puk, bool old) {
    PinValue source;
    PinValue target;
    VX_TRY(nrv_pinLinkDerive(ctx, link, true, typed, source, target));
    const bool adminIsSource = link.sourceRole == NrvRole::Admin;
    (old ? admin.oldValue : admin.newValue) = adminIsSource ? source : target;
    (old ? puk.oldValue : puk.newValue) = adminIsSource ? target : source;
    return VXR_OK;
}

VxResult workOutValues(NrvContext& ctx, const LogScope& log, const PinLink& invalid, ByteView oldPin, ByteView newPin,
                       ByteView puk, EndValues& admin, EndValues& other) {
    switch (invalid.state) {
        case PinLinkState::Linking: {
            PinLink old;
            VX_TRY(nrv_pinLinkGetTarget(ctx, invalid.targetRole, PinLinkState::Old, old));
            const bool salted = invalid.sourceDerivation == PinLinkDerivation::SaltedPbkdf2 ||
                                invalid.targetDerivation == PinLinkDerivation::SaltedPbkdf2;
            if (!old.inUse() && salted) {
                log.message("Missing required OLD record");
                return CKR_FUNCTION_FAILED;
            }
            // The record that was current before the link began gives the old values; without one, the new record
            // derives them as well, which it can as long as it draws no salt.
            VX_TRY(deriveEnds(ctx, old.inUse() ? old : invalid, oldPin, admin, other, true));
            return deriveEnds(ctx, invalid, newPin, admin, other, false);
        }
        case PinLinkState::OldPukGiven:
            VX_TRY(adminKey(ctx, oldPin, admin.oldValue));
            VX_TRY(takeGivenPuk(puk, other.oldValue));
            return deriveEnds(ctx, invalid, newPin, admin, other, false);
        case PinLinkState::NewPukGiven:
            VX_TRY(deriveEnds(ctx, invalid, oldPin, admin, other, true));
            VX_TRY(takeGivenPuk(puk, other.newValue));
            return adminKey(ctx, newPin, admin.newValue);
        default: return CKR_FUNCTION_FAILED;
    }
}

// Which value each end holds now. Nothing is changed on the card before both are known.
VxResult findHeldValues(NrvContext& ctx, const LogScope& log, const PinLink& invalid, EndValues& admin,
                        EndValues& other) {
    if (!accepts(ctx, NrvRole::Admin, admin.oldValue)) {
        if (!accepts(ctx, NrvRole::Admin, admin.newValue)) {
            log.message("Failed to login as Admin with old and with new PIN; Possible corrupted");
            return CKR_FUNCTION_FAILED;
        }
        admin.changed = true;
    }
    const bool adminIsTarget = invalid.targetRole == NrvRole::Admin;
    if (adminIsTarget && admin.changed) {
        log.message("Admin is second to be changed, so if admin was changed, PUK also should be changed");
        if (!accepts(ctx, other.role, other.newValue)) {
            log.message("Failed to login as PUK with new PIN");
            return CKR_FUNCTION_FAILED;
        }
        other.changed = true;
        return VXR_OK;
    }
    if (!adminIsTarget && !admin.changed && !admin.same()) {
        log.message("Admin is first to be changed, so if admin was not changed, PUK also should not be changed");
        if (!accepts(ctx, other.role, other.oldValue)) {
            log.message("Failed to login as PUK with old PIN");
            return CKR_FUNCTION_FAILED;
        }
        return VXR_OK;
    }
    log.message("Impossible to determine NEW or OLD PUK; Try Both");
    if (accepts(ctx, other.role, other.newValue)) {
        other.changed = true;
        return VXR_OK;
    }
    if (accepts(ctx, other.role, other.oldValue)) return VXR_OK;
    log.message("Failed to login as PUK with old and with new PIN; Possible corrupted");
    return CKR_FUNCTION_FAILED;
}

VxResult finishChange(NrvContext& ctx, const EndValues& end) {
    if (end.changed || end.same()) return VXR_OK;
    return nrv_changeReferenceData(ctx, PinOperation::Change, end.role, end.oldValue.view(), end.newValue.view(),
                                   kKeepMaxTries);
}

}  // namespace

VxResult nrv_pinLinkFixUpdateState(NrvContext& ctx, const PinLink& invalid, ByteView oldAdminPin, ByteView newAdminPin,
                                   ByteView puk) {
    LogScope log(kModule, __func__,
                 {logSecretBytes("old_admin_pin", oldAdminPin), logSecretBytes("new_admin_pin", newAdminPin),
                  logSecretBytes("puk", puk)});
    nrv_pinLinkLogRecord(log, "pinLink", invalid);
    EndValues admin{.role = NrvRole::Admin};
    EndValues other{.role = invalid.otherEnd(NrvRole::Admin)};
    if (!nrv_isValidRole(other.role)) return log.leave(CKR_FUNCTION_FAILED);
    const ScopeExit logout([&] { (void)nrv_unauthenticateRole(ctx, NrvRole::Admin | other.role); });

    VX_TRY(log, workOutValues(ctx, log, invalid, oldAdminPin, newAdminPin, puk, admin, other));
    VX_TRY(log, findHeldValues(ctx, log, invalid, admin, other));
    const bool adminIsSource = invalid.sourceRole == NrvRole::Admin;
    VX_TRY(log, finishChange(ctx, adminIsSource ? admin : other));
    VX_TRY(log, finishChange(ctx, adminIsSource ? other : admin));

    VX_TRY(log, nrv_authenticateRole(ctx, NrvRole::Admin, admin.newValue.view()));
    if (invalid.state == PinLinkState::NewPukGiven) {
        VX_TRY(log, clearRecord(ctx, invalid.targetRole, PinLinkState::NewPukGiven));
    } else {
        PinLink repaired = invalid;
        repaired.state = PinLinkState::Current;
        VX_TRY(log, nrv_pinLinkSetTarget(ctx, invalid.targetRole, invalid.state, repaired));
    }
    VX_TRY(log, clearRecord(ctx, invalid.targetRole, PinLinkState::Old));
    VX_TRY(log, nrv_setRolePinCache(ctx, NrvRole::Admin, false, admin.newValue.view()));
    return log.leave(nrv_setRolePinCache(ctx, other.role, false, other.newValue.view()));
}

VxResult nrv_pinLinkFixAdminBroken(NrvContext& ctx, const AdminLinkRepair& values) {
    LogScope log(
        kModule, __func__,
        {logSecretBytes("old_admin_pin", values.oldAdminPin), logSecretBytes("new_admin_pin", values.newAdminPin),
         logSecretBytes("old_PUK_pin", values.oldPuk), logSecretBytes("new_PUK_pin", values.newPuk)});
    PinLink invalid;
    VX_TRY(log, firstInvalid(ctx, NrvRole::Admin, invalid));
    bool needsOld = false;
    bool needsNew = false;
    switch (invalid.state) {
        case PinLinkState::Linking: break;
        case PinLinkState::OldPukGiven: needsOld = true; break;
        case PinLinkState::NewPukGiven: needsNew = true; break;
        default: return log.leave(CKR_FUNCTION_FAILED);
    }
    const bool fits = !values.oldAdminPin.empty() && !values.newAdminPin.empty() && values.oldPuk.empty() != needsOld &&
                      values.newPuk.empty() != needsNew;
    if (!fits) return log.leave(CKR_ARGUMENTS_BAD);
    const ByteView puk = needsOld ? values.oldPuk : values.newPuk;
    return log.leave(nrv_pinLinkFixUpdateState(ctx, invalid, values.oldAdminPin, values.newAdminPin, puk));
}

VxResult nrv_pinLinkFixUserBrokenByAdmin(NrvContext& ctx, ByteView adminPin, ByteView newUserPin,
                                         ByteView newLinkedPin) {
    LogScope log(kModule, __func__,
                 {logSecretBytes("cur_admin_pin", adminPin), logSecretBytes("new_user_pin", newUserPin),
                  logSecretBytes("new_linked_pin", newLinkedPin)});
    PinLinkConfig config;
    VX_TRY(log, nrv_pinLinkGetConfig(ctx, config));
    if (config.schema != kPinLinkSchemaCC) {
        return log.fail(CKR_FUNCTION_FAILED, "Incompatible schema", {logInt("&linkConfg", config.schema)});
    }
    PinLink invalid;
    VX_TRY(log, firstInvalid(ctx, NrvRole::User, invalid));
    VX_TRY(log, nrv_LoginRole(ctx, NrvRole::Admin, adminPin));

    const NrvRole other = invalid.otherEnd(NrvRole::User);
    PinValue userValue;
    PinValue otherValue;
    if (invalid.state == PinLinkState::Linking || invalid.state == PinLinkState::OldPukGiven) {
        PinLink record = invalid;
        PinValue source;
        PinValue target;
        VX_TRY(log, nrv_pinLinkDerive(ctx, record, false, newUserPin, source, target));
        userValue = invalid.sourceRole == NrvRole::User ? source : target;
        otherValue = invalid.sourceRole == NrvRole::User ? target : source;
    } else if (invalid.state == PinLinkState::NewPukGiven) {
        if (!userValue.assign(newUserPin) || !otherValue.assign(newLinkedPin)) return log.leave(CKR_PIN_LEN_RANGE);
    } else {
        return log.leave(CKR_FUNCTION_FAILED);
    }
    VX_TRY(log, nrv_resetPIN(ctx, NrvRole::User, userValue.view(), kKeepMaxTries));
    VX_TRY(log, nrv_resetPIN(ctx, other, otherValue.view(), kKeepMaxTries));
    VX_TRY(log, nrv_setRolePinCache(ctx, NrvRole::User, false, userValue.view()));
    VX_TRY(log, nrv_setRolePinCache(ctx, other, false, otherValue.view()));
    if (invalid.state == PinLinkState::NewPukGiven) {
        return log.leave(clearRecord(ctx, invalid.targetRole, PinLinkState::NewPukGiven));
    }
    PinLink repaired = invalid;
    repaired.state = PinLinkState::Current;
    return log.leave(nrv_pinLinkSetTarget(ctx, invalid.targetRole, invalid.state, repaired));
}

namespace {

// The ends of the user's link answer to the current PIN, or to the new one where an interrupted link got that far.
VxResult relinkUser(NrvContext& ctx, const PinLink& pattern, ByteView currentPin, ByteView newPin) {
    PinLink record = pattern;
    PinValue sourceCurrent;
    PinValue targetCurrent;
    PinValue sourceNew;
    PinValue targetNew;
    VX_TRY(nrv_pinLinkDerive(ctx, record, false, currentPin, sourceCurrent, targetCurrent));
    VX_TRY(nrv_pinLinkDerive(ctx, record, false, newPin, sourceNew, targetNew));
    const NrvRole source = pattern.sourceRole;
    const NrvRole target = pattern.targetRole;
    LinkRequest request{.source = source, .target = target, .changePin = true};

    const VxResult sourceLogin = nrv_authenticateRole(ctx, source, sourceCurrent.view());
    if (sourceLogin == VXR_OK) {
        VX_TRY(nrv_setRolePinCache(ctx, source, true, sourceCurrent.view()));
        VX_TRY(nrv_authenticateRole(ctx, target, targetCurrent.view()));
        VX_TRY(nrv_setRolePinCache(ctx, target, true, targetCurrent.view()));
        VX_TRY(nrv_pinLinkClearTarget(ctx, target));
        return nrv_pinLinkRoles(ctx, request, newPin);
    }
    if (sourceLogin != VXR_PIN_INCORRECT) return sourceLogin;
    VX_TRY(nrv_authenticateRole(ctx, source, sourceNew.view()));
    VX_TRY(nrv_setRolePinCache(ctx, source, true, sourceNew.view()));
    const VxResult targetLogin = nrv_authenticateRole(ctx, target, targetNew.view());
    if (targetLogin == VXR_PIN_INCORRECT) {
        VX_TRY(nrv_authenticateRole(ctx, target, targetCurrent.view()));
        VX_TRY(nrv_changeReferenceData(ctx, PinOperation::Change, target, targetCurrent.view(), targetNew.view(),
                                       kKeepMaxTries));
        VX_TRY(nrv_authenticateRole(ctx, target, targetNew.view()));
    } else {
        VX_TRY(targetLogin);
    }
    VX_TRY(nrv_setRolePinCache(ctx, target, true, targetNew.view()));
    request.changePin = false;
    return nrv_pinLinkRoles(ctx, request, newPin);
}

}  // namespace

VxResult nrv_pinLinkFixUserBroken(NrvContext& ctx, ByteView currentPin, ByteView newPin) {
    LogScope log(kModule, __func__,
                 {logSecretBytes("cur_user_pin", currentPin), logSecretBytes("new_user_pin", newPin)});
    PinLink pattern;
    VX_TRY(log, nrv_pinLinkGetDerivationTypeScheme(ctx, NrvRole::User, pattern));
    const VxResult result = relinkUser(ctx, pattern, currentPin, newPin);
    if (result != VXR_OK) (void)nrv_pinLinkClearTarget(ctx, pattern.targetRole);
    (void)nrv_Logout(ctx, kNoUserType);
    return log.leave(result);
}

VxResult nrv_pinLinkFixConfigFileBroken(NrvContext& ctx, NrvRole source, NrvRole target, ByteView pin) {
    LogScope log(kModule, __func__, {logHex("source", valueOf(source)), logHex("target", valueOf(target))});
    LinkDerivations derivations;
    VX_TRY(log, nrv_pinLinkSelectDerivation(ctx, source, target, pin, derivations));
    VX_TRY(log, nrv_pinLinkClearTarget(ctx, target));
    const PinLink link = {.sourceDerivation = derivations.source,
                          .targetDerivation = derivations.target,
                          .state = PinLinkState::Current,
                          .sourceRole = source,
                          .targetRole = target};
    return log.leave(nrv_pinLinkSetTarget(ctx, target, PinLinkState::Current, link));
}
