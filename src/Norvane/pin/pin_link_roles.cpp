#include "Norvane/pin/pin_link_roles.h"

#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_link_derive.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/policy_evaluation.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_rolesLink";

bool isAdminOrPuk(NrvRole role) {
    return role == NrvRole::Admin || role == NrvRole::Role4;
}

bool needsOldRecord(const PinLink& link) {
    using enum PinLinkDerivation;
    return link.sourceDerivation == Default || link.sourceDerivation == SaltedPbkdf2 ||
           link.targetDerivation == Default || link.targetDerivation == SaltedPbkdf2;
}

VxResult logsInRegularly(NrvContext& ctx, NrvRole role, bool& regular) {
    AuthType type{};
    VX_TRY(nrv_howToAuthenticate(ctx, role, std::nullopt, type));
    regular = has(type, AuthType::Regular);
    return VXR_OK;
}

// Logged in, from what this context has cached or the card says, and never by asking the holder.
bool ensureSilently(NrvContext& ctx, NrvRole role) {
    return nrv_ensureLoginRole(ctx, role, true) == VXR_OK && ctx.login.of(role).loggedIn;
}

// The record that the new link replaces, when its own derivations cannot be repeated from the old PIN alone.
VxResult checkExistingLink(const LogScope& log, NrvContext& ctx, const PinLink& next, bool& retainOld,
                           PinLink& previous) {
    PinLinkConfig config;
    const VxResult read = nrv_pinLinkGetConfig(ctx, config);
    if (read != VXR_OK && read != VXR_NOT_FOUND) return read;
    VX_TRY(nrv_pinLinkCheckValidAdmin(ctx));
    for (const PinLink& link : config.links) {
        if (!link.inUse() || link.targetRole != next.sourceRole) continue;
        nrv_pinLinkLogRecord(log, "pinLink", link);
        log.message("Invalid state: SOURCE exist as TARGET");
        return VXR_BAD_DATA;
    }
    const PinLinkMatch match = nrv_pinLinkEnumTarget(config, next.targetRole, PinLinkState::Current);
    retainOld = false;
    if (!match.index) return VXR_OK;
    previous = config.links[*match.index];
    if (!nrv_pinLinkDerivationsCompatible(next.sourceRole, next.targetRole, previous, next)) {
        log.message(
            "Invalid state: record exists with incompatible derivation type",
            {logHex("roleS", valueOf(next.sourceRole)), logHex("roleT", valueOf(next.targetRole)),
             logInt("cur_dtS", valueOf(previous.sourceDerivation)),
             logInt("cur_dtT", valueOf(previous.targetDerivation)), logInt("new_dtS", valueOf(next.sourceDerivation)),
             logInt("new_dtT", valueOf(next.targetDerivation))});
        return kLinkIncompatible;
    }
    if (previous.sourceRole != next.sourceRole) {
        log.message("Invalid state: source not compatible to existing source");
        return VXR_BAD_DATA;
    }
    retainOld = needsOldRecord(previous);
    return VXR_OK;
}

VxResult checkDerivationPolicies(NrvContext& ctx, const PinLink& link) {
    PinPolicy source;
    PinPolicy target;
    VX_TRY(nrv_getPinPolicy(ctx, link.sourceRole, source));
    VX_TRY(nrv_getPinPolicy(ctx, link.targetRole, target));
    VX_TRY(pinLinkCheckPPDerivation(link.sourceDerivation, link.sourceRole, source));
    return pinLinkCheckPPDerivation(link.targetDerivation, link.targetRole, target);
}

VxResult checkDerivedValue(NrvContext& ctx, NrvRole role, ByteView value) {
    if (role == NrvRole::Admin) return VXR_OK;
    PinPolicy policy;
    VX_TRY(nrv_getPinPolicy(ctx, role, policy));
    const PinPolicyStatus broken = nrv_checkPP(policy, value);
    if (broken == PinPolicyStatus::None) return VXR_OK;
    return has(broken, PinPolicyStatus::TooShort | PinPolicyStatus::TooLong) ? CKR_PIN_LEN_RANGE : CKR_PIN_INVALID;
}

// How one end of the link gets its new PIN.
struct EndChange {
    NrvRole role = NrvRole::None;
    PinOperation operation = PinOperation::Change;
    OpenBuffer proof;  // the old PIN of a change, the PUK of an unblock by PUK
    ByteView newValue;
};

VxResult openCached(NrvContext& ctx, NrvRole role, OpenBuffer& value) {
    return value.open(ctx.login.of(role).cachedValue) == VXR_OK ? VXR_OK : CKR_USER_NOT_LOGGED_IN;
}

VxResult unblockWith(NrvContext& ctx, NrvRole unblocker, EndChange& end) {
    if (unblocker == NrvRole::Admin) {
        end.operation = PinOperation::UnblockByAdmin;
        return VXR_OK;
    }
    end.operation = PinOperation::UnblockByPuk;
    return openCached(ctx, unblocker, end.proof);
}

// Unblocking needs both unblocking roles logged in already; changing needs both old PINs cached.
VxResult chooseChanges(NrvContext& ctx, const LinkRequest& request, EndChange& source, EndChange& target) {
    NrvRole sourceUnblocker = NrvRole::None;
    NrvRole targetUnblocker = NrvRole::None;
    VX_TRY(nrv_getPinUnblockRole(ctx, request.source, sourceUnblocker));
    VX_TRY(nrv_getPinUnblockRole(ctx, request.target, targetUnblocker));
    bool unblock = nrv_isValidRole(sourceUnblocker) && nrv_isValidRole(targetUnblocker);
    if (unblock) {
        bool sourceRegular = false;
        bool targetRegular = false;
        VX_TRY(logsInRegularly(ctx, sourceUnblocker, sourceRegular));
        VX_TRY(logsInRegularly(ctx, targetUnblocker, targetRegular));
        unblock = sourceRegular && targetRegular && ensureSilently(ctx, sourceUnblocker) &&
                  ensureSilently(ctx, targetUnblocker);
    }
    if (unblock) {
        logMessage("Unblock mode");
        VX_TRY(unblockWith(ctx, sourceUnblocker, source));
        return unblockWith(ctx, targetUnblocker, target);
    }
    logMessage("Change mode");
    if (request.validateAdmin && !(ensureSilently(ctx, request.source) && ensureSilently(ctx, request.target))) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    source.operation = PinOperation::Change;
    target.operation = PinOperation::Change;
    VX_TRY(openCached(ctx, request.source, source.proof));
    return openCached(ctx, request.target, target.proof);
}

VxResult applyChange(NrvContext& ctx, const EndChange& end, uint32_t maxTries) {
    const bool withProof = end.operation != PinOperation::UnblockByAdmin;
    return nrv_changeReferenceData(ctx, end.operation, end.role,
                                   withProof ? OptionalPin(ByteView(end.proof.bytes())) : std::nullopt, end.newValue,
                                   maxTries);
}

// The new record in state Linking and, when it is kept, the old one in state Old go to the card in one write, so that
// no interruption leaves the target without a record. A record that is not kept is replaced.
VxResult writeLinkingRecord(const LogScope& log, NrvContext& ctx, bool retainOld, const PinLink& linking) {
    PinLinkConfig config;
    const VxResult read = nrv_pinLinkGetConfig(ctx, config);
    if (read != VXR_OK && read != VXR_NOT_FOUND) return read;
    const std::optional<size_t> current =
        nrv_pinLinkEnumTarget(config, linking.targetRole, PinLinkState::Current).index;
    std::optional<size_t> slot = nrv_pinLinkEnumTarget(config, linking.targetRole, PinLinkState::Linking).index;
    if (current && retainOld) {
        config.links[*current].state = PinLinkState::Old;
    } else if (current && slot) {
        config.links[*current] = {};
    } else if (current) {
        slot = current;
    }
    if (!slot) slot = nrv_pinLinkEnumTarget(config, NrvRole::None, PinLinkState::Free).index;
    if (!slot) {
        nrv_pinLinkLogConfig(log, "pinLinkConfig", config);
        log.message("Link file exhausted");
        return CKR_GENERAL_ERROR;
    }
    config.links[*slot] = linking;
    return nrv_pinLinkSetConfig(ctx, config);
}

// Both PINs hold the new values: the record becomes current, and the old one beside it goes, in one write.
VxResult writeCurrentRecord(NrvContext& ctx, NrvRole targetRole) {
    PinLinkConfig config;
    VX_TRY(nrv_pinLinkGetConfig(ctx, config));
    for (PinLink& link : config.links) {
        if (link.targetRole != targetRole) continue;
        if (link.state == PinLinkState::Linking) link.state = PinLinkState::Current;
        if (link.state == PinLinkState::Old) link = {};
    }
    return nrv_pinLinkSetConfig(ctx, config);
}

PinLink withState(PinLink link, PinLinkState state) {
    link.state = state;
    return link;
}

}  // namespace

VxResult nrv_pinLinkRoles(NrvContext& ctx, const LinkRequest& request, ByteView pin) {
    LogScope log(kModule, __func__,
                 {logHex("source", valueOf(request.source)), logHex("target", valueOf(request.target)),
                  logInt("validateAdmin", request.validateAdmin), logInt("changePin", request.changePin),
                  logInt("max_retries", request.maxTries), logSecretBytes("pin", pin)});
    if (!request.changePin && (isAdminOrPuk(request.source) || isAdminOrPuk(request.target))) {
        return log.fail(CKR_ARGUMENTS_BAD,
                        "changePin can not be FLASE with source or target role set to ROLES_PIN_ADMIN or to PUK");
    }
    if (!nrv_isValidRole(request.source) || !nrv_isValidRole(request.target)) return log.leave(CKR_ARGUMENTS_BAD);
    bool sourceRegular = false;
    bool targetRegular = false;
    VX_TRY(log, logsInRegularly(ctx, request.source, sourceRegular));
    VX_TRY(log, logsInRegularly(ctx, request.target, targetRegular));
    if (!sourceRegular || !targetRegular) return log.leave(VXR_BAD_STATE);

    LinkDerivations derivations;
    VX_TRY(log, nrv_pinLinkSelectDerivation(ctx, request.source, request.target, pin, derivations));
    PinLink next = {.sourceDerivation = derivations.source,
                    .targetDerivation = derivations.target,
                    .sourceRole = request.source,
                    .targetRole = request.target};
    bool retainOld = false;
    PinLink previous;
    VX_TRY(log, checkExistingLink(log, ctx, next, retainOld, previous));
    VX_TRY(log, checkDerivationPolicies(ctx, next));

    if (!request.changePin) {
        VX_TRY(log, nrv_pinLinkClearTarget(ctx, request.target));
        return log.leave(
            nrv_pinLinkSetTarget(ctx, request.target, PinLinkState::Current, withState(next, PinLinkState::Current)));
    }

    PinValue sourceValue;
    PinValue targetValue;
    VX_TRY(log, nrv_pinLinkDerive(ctx, next, false, pin, sourceValue, targetValue));
    VX_TRY(log, checkDerivedValue(ctx, request.source, sourceValue.view()));
    VX_TRY(log, checkDerivedValue(ctx, request.target, targetValue.view()));

    EndChange source{.role = request.source, .newValue = sourceValue.view()};
    EndChange target{.role = request.target, .newValue = targetValue.view()};
    VX_TRY(log, chooseChanges(ctx, request, source, target));

    // From here on a later call can tell how far the link got.
    VX_TRY(log, writeLinkingRecord(log, ctx, retainOld, withState(next, PinLinkState::Linking)));
    VX_TRY(log, applyChange(ctx, source, request.maxTries));
    VX_TRY(log, applyChange(ctx, target, request.maxTries));
    if (source.operation == PinOperation::Change) {
        VX_TRY(log, nrv_authenticateLinkRoles(ctx, false, {request.source, sourceValue.view()},
                                              {request.target, targetValue.view()}));
    }
    VX_TRY(log, writeCurrentRecord(ctx, request.target));
    return log.leave(VXR_OK);
}

VxResult nrv_pinLinkGetCCStatus(NrvContext& ctx, PinLinkCCStatus& status) {
    LogScope log(kModule, __func__);
    PinLink adminTemplate;
    PinLink userTemplate;
    VX_TRY(log, nrv_pinLinkGetDerivationTypeScheme(ctx, NrvRole::Admin, adminTemplate));
    VX_TRY(log, nrv_pinLinkGetDerivationTypeScheme(ctx, NrvRole::User, userTemplate));
    PinLinkConfig config;
    const VxResult read = nrv_pinLinkGetConfig(ctx, config);
    status = kLinkStatusNone;
    if (read == VXR_NOT_FOUND) return log.leave(VXR_OK);
    VX_TRY(log, read);

    const auto brokenStatus = [](const PinLink& link, PinLinkCCStatus broken) {
        if (link.state == PinLinkState::Linking) return broken | kLinkStatusInterrupted;
        if (link.state == PinLinkState::NewPukGiven) return broken | kLinkStatusNewPukGiven;
        return broken;
    };
    const InvalidLinks invalid = nrv_pinLinkFindInvalidRecs(config, NrvRole::All);
    for (const NrvRole target : {adminTemplate.targetRole, userTemplate.targetRole}) {
        for (size_t i = 0; i < invalid.count; ++i) {
            const PinLink& link = config.links[invalid.indexes[i]];
            if (link.targetRole != target) continue;
            status =
                brokenStatus(link, target == adminTemplate.targetRole ? kLinkStatusAdminBroken : kLinkStatusUserBroken);
            log.add({logInt("*status", status)});
            return log.leave(VXR_OK);
        }
    }

    const bool admin = nrv_pinLinkEnumTarget(config, adminTemplate.targetRole, PinLinkState::Current).index.has_value();
    const bool user = nrv_pinLinkEnumTarget(config, userTemplate.targetRole, PinLinkState::Current).index.has_value();
    if (!admin) {
        log.message("Missing Admin Link");
    } else if (user) {
        log.message("Present Admin and User links");
        status = kLinkStatusLinked;
    } else {
        log.message("Missing User Link");
        status = kLinkStatusUserMissing;
    }
    log.add({logInt("*status", status)});
    return log.leave(VXR_OK);
}

VxResult nrv_pinLinkCheckValidAdmin(NrvContext& ctx) {
    PinLinkCCStatus status = kLinkStatusNone;
    VX_TRY(nrv_pinLinkGetCCStatus(ctx, status));
    const bool broken = status != kLinkStatusNone && status != kLinkStatusLinked && (status & kLinkStatusAdminBroken);
    return broken ? CKR_DATA_INVALID : VXR_OK;
}

VxResult nrv_pinLinkCheckValidUser(NrvContext& ctx) {
    PinLinkCCStatus status = kLinkStatusNone;
    VX_TRY(nrv_pinLinkGetCCStatus(ctx, status));
    if (status == kLinkStatusNone) return VXR_NOT_FOUND;
    if (status == kLinkStatusLinked) return VXR_OK;
    return (status & kLinkStatusUserBroken) != 0 ? CKR_DATA_INVALID : VXR_OK;
}

bool nrv_isLinkedMode(NrvContext& ctx) {
    PinLinkCCStatus status = kLinkStatusNone;
    return ctx.facts.isCC && nrv_pinLinkGetCCStatus(ctx, status) == VXR_OK && status == kLinkStatusLinked;
}
