#include "Norvane/pin/login.h"

#include "Norvane/card/card_props.h"
#include "Norvane/card/profile.h"
#include "Norvane/engine_calls.h"
#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/logout.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_link_derive.h"
#include "Norvane/pin/pin_link_repair.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/pin_pad.h"
#include "Norvane/pin/pin_status.h"
#include "Norvane/pin/retries.h"
#include "Norvane/pin/role_state.h"
#include "Norvane/pin/session_pin.h"
#include "Norvane/pin/typed_value.h"
#include "Norvane/pin/verify.h"
#include "PROPERTY/settings.h"
#include "log/log.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_pin";

// Forgets a value that the card no longer takes, and the login that it stood for.
void forgetRole(NrvContext& ctx, NrvRole role) {
    RoleLogin& slot = ctx.login.of(role);
    if (!slot.cachedValue) return;
    slot.cachedValue.reset();
    if (role == NrvRole::User) ctx.login.msSession = false;
    nrv_markLoggedIn(ctx, role, false);
}

VxResult loginWithCachedValue(NrvContext& ctx, NrvRole role) {
    OpenBuffer value;
    if (value.open(ctx.login.of(role).cachedValue) != VXR_OK) return CKR_USER_NOT_LOGGED_IN;
    return nrv_authenticateRole(ctx, role, ByteView(value.bytes()));
}

// The virtual card's user logs in with the session value that the last PIN gave.
VxResult ensureVirtualUser(NrvContext& ctx) {
    bool inLogin = false;
    if (nrv_isInLogin(ctx, NrvRole::User, inLogin) == VXR_OK && inLogin) {
        nrv_markLoggedIn(ctx, NrvRole::User, true);
        return VXR_OK;
    }
    SessionPin session;
    if (protBufRead(ctx.login.virtualSessionValue, session) != VXR_OK) return CKR_USER_NOT_LOGGED_IN;
    return nrv_loginSessionPin(ctx, NrvRole::User, session.view());
}

// What stays of a failed login as the caller sees it: the rest comes to a wrong PIN, a PIN too long for the card's
// field among them (it is never sent, and costs no try).
VxResult mapLoginResult(VxResult result) {
    switch (result) {
        case VXR_OK: return VXR_OK;
        case VXR_PIN_BLOCKED: return CKR_PIN_LOCKED;
        case VXR_CANCELLED:
        case CKR_FUNCTION_CANCELED: return CKR_FUNCTION_CANCELED;
        // Memory that ran out says nothing of the PIN, which the card may never have seen.
        case VXR_NO_MEMORY:
        case CKR_HOST_MEMORY:
        case VXR_COMM_ERROR:
        case VXR_ANSWER_LOST:
        case VXR_CARD_REMOVED:
        case VXR_NO_CARD:
        case VXR_READER_UNAVAILABLE:
        case VXR_NOT_SUPPORTED:
        case CKR_DEVICE_REMOVED:
        case CKR_TOKEN_NOT_PRESENT:
        case CKR_PIN_EXPIRED:
        case CKR_PIN_LOCKED:
        case CKR_USER_TYPE_INVALID:
        case CKR_FUNCTION_FAILED:
        case CKR_TOKEN_WRITE_PROTECTED: return result;
        default: return CKR_PIN_INCORRECT;
    }
}

struct Tries {
    uint32_t maximum = kUnknownTries;
    uint32_t remaining = kUnknownTries;

    bool complete() const { return maximum != kUnknownTries && maximum == remaining; }
};

// As the feature objects show them, which are the counts that may need refreshing afterwards.
Tries readTries(NrvContext& ctx, NrvRole role) {
    Tries tries;
    if (nrv_formatGetRolePINRetries(ctx, role, RetryCount::Maximum, tries.maximum) != VXR_OK) {
        tries.maximum = kUnknownTries;
    }
    if (nrv_formatGetRolePINRetries(ctx, role, RetryCount::Remaining, tries.remaining) != VXR_OK) {
        tries.remaining = kUnknownTries;
    }
    return tries;
}

VxResult checkVirtualAdmin(NrvContext& ctx, NrvRole role) {
    return ctx.facts.isVirtual && role == NrvRole::Admin ? nrv_checkWritable(ctx) : VXR_OK;
}

// The value that the card holds for what was typed. One that cannot travel in the card's field is the caller's
// mistake, not a wrong PIN, and never reaches the card.
VxResult cardValueOf(NrvContext& ctx, NrvRole role, ByteView pin, PinValue& value) {
    VX_TRY(nrv_deriveCurrentRoleKeyValue(ctx, role, pin, value));
    bool challengeResponse = false;
    VX_TRY(nrv_isRoleChallengeResponse(ctx, role, challengeResponse));
    if (challengeResponse) return VXR_OK;
    PinValue field;
    return encodePinField(value.view(), !ctx.facts.isPlusCard, field);
}

// Both ends of the link, from the one PIN.
VxResult loginLinked(NrvContext& ctx, NrvRole role, PinLink& link, ByteView pin) {
    PinValue source;
    PinValue target;
    VX_TRY(nrv_pinLinkDeriveCurrentRole(ctx, role, pin, source, target));
    if (role == NrvRole::Admin && propIsOn("UpdateBrokenLinkedModeConfigFile")) {
        VX_TRY(nrv_authenticateRole(ctx, link.sourceRole, source.view()));
        VX_TRY(nrv_pinLinkFixConfigFileBroken(ctx, link.sourceRole, link.targetRole, pin));
        VX_TRY(nrv_pinLinkGetRoleLink(ctx, role, link));
        VX_TRY(nrv_pinLinkDeriveCurrentRole(ctx, role, pin, source, target));
    }
    VX_TRY(nrv_authenticateLinkRoles(ctx, true, {link.sourceRole, source.view()}, {link.targetRole, target.view()}));
    if (role == NrvRole::User) (void)ctx.engine->flushContainerMap(ctx);
    return VXR_OK;
}

// A change of linked PINs cut short leaves the user's record unfinished. Where that record gives the user the typed
// value itself, the card holds what the holder types, the old PIN or the new, and a plain VERIFY tells which; any
// other derivation would spend the user's tries on values that the card does not hold.
bool userHoldsTypedValue(NrvContext& ctx) {
    PinLink unfinished;
    return nrv_pinLinkGetTarget(ctx, NrvRole::User, PinLinkState::Linking, unfinished) == VXR_OK &&
           unfinished.inUse() && unfinished.targetDerivation == PinLinkDerivation::Copy;
}

// While links are configured the user, the administrator and the user's partner log in; a role linked to neither
// does not. The user's broken link lets the user in only where the card holds the typed value; the change made again
// repairs the link.
VxResult checkLinks(NrvContext& ctx, NrvRole role) {
    const VxResult checked = nrv_pinLinkCheckConfig(ctx);
    if (checked == VXR_NOT_FOUND) return VXR_OK;
    VX_TRY(checked);
    if (role == NrvRole::User) {
        const VxResult valid = nrv_pinLinkCheckValidUser(ctx);
        if (valid != VXR_OK && valid != VXR_NOT_FOUND && !userHoldsTypedValue(ctx)) return CKR_FUNCTION_FAILED;
    }
    PinLink link;
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, role, link));
    const bool windowsRole = role == NrvRole::User || role == NrvRole::Admin || link.involves(NrvRole::User);
    return link.inUse() && !windowsRole ? CKR_USER_TYPE_INVALID : VXR_OK;
}

// What the public cache holds of a role's tries and PIN information, once a login may have changed them.
void dropRoleEntries(NrvContext& ctx, NrvRole role) {
    if (role == NrvRole::Admin) nrv_dropAdminRetryCount(ctx);
    nrv_dropPinInfoData(ctx, role);
    if (role == NrvRole::User && nrv_isLinkedMode(ctx)) nrv_dropPinInfoData(ctx, NrvRole::Role3);
}

// The end of a login with a PIN, whichever step it comes at: the balloon goes, the result becomes what the caller is
// told, a role that the card may have seen is logged out again and has no cached value, and what the public cache holds
// of the role's tries is dropped unless the login left them whole.
class LoginEnd {
public:
    LoginEnd(NrvContext& ctx, NrvRole role, LogScope& log, std::optional<LogScope>& checks)
        : ctx_(ctx), role_(role), log_(log), checks_(checks) {}

    // `cardMaySeeIt` is false for a failure before any value of the role was sent.
    VxResult leave(VxResult result, bool cardMaySeeIt = true) {
        balloon.reset();
        result = mapLoginResult(result);
        if (result != VXR_OK && cardMaySeeIt) {
            for (const NrvRole end : {role_, link.otherEnd(role_)}) {
                if (end == NrvRole::None) continue;
                // The card may have taken the PIN and its answer been lost: the logout goes to the card all the same,
                // so that no login stays behind there that the caller was told had failed.
                nrv_markLoggedIn(ctx_, end, true);
                (void)nrv_unauthenticateRole(ctx_, end);
                nrv_markLoggedIn(ctx_, end, false);
                (void)nrv_setRolePinCache(ctx_, end, false, {});
            }
        }
        if (result != VXR_OK || !tries.complete()) dropRoleEntries(ctx_, role_);
        return close(result);
    }

    // Closes the login's trace blocks, the checks around it last.
    VxResult close(VxResult result) {
        result = log_.leave(result);
        return checks_ ? checks_->leave(result) : result;
    }

    Tries tries;
    PinLink link;  // the role's current link, both of whose roles a failure logs out
    std::optional<CardBalloon> balloon;

private:
    NrvContext& ctx_;
    NrvRole role_;
    LogScope& log_;
    std::optional<LogScope>& checks_;
};

}  // namespace

VxResult nrv_ensureLoginRole(NrvContext& ctx, NrvRole role, bool verifyOnly) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("verify", verifyOnly)});
    if (!nrv_isValidRole(role)) return log.leave(VXR_BAD_ARGUMENT);
    if (ctx.facts.isVirtual && role == NrvRole::User) return log.leave(ensureVirtualUser(ctx));

    AuthType authType{};
    VX_TRY(log, nrv_howToAuthenticate(ctx, role, std::nullopt, authType));
    RoleLogin& slot = ctx.login.of(role);
    // The .NET card too forgets a login, at a reset or another process' logout: only its own word or a login with
    // the cached value makes the role logged in.
    if (has(authType, AuthType::Regular)) {
        if (slot.loggedIn) {
            const bool recheck = role == NrvRole::Role3 && ctx.facts.role3ChallengeResponse && slot.cachedValue;
            bool inLogin = true;
            if (recheck && nrv_isInLogin(ctx, role, inLogin) != VXR_OK) inLogin = false;
            if (inLogin) return log.fail(VXR_OK, "transaction in logged-in state");
            log.message("role3 login lost. We submit it again using the cache");
        }
    }
    if (authType == AuthType::NoPin) return log.fail(VXR_OK, "Role without PIN");

    VxResult result = VXR_OK;
    if (slot.cachedValue) {
        result = loginWithCachedValue(ctx, role);
    } else {
        bool inLogin = false;
        if (nrv_isInLogin(ctx, role, inLogin) != VXR_OK) {
            result = CKR_USER_NOT_LOGGED_IN;
        } else if (inLogin) {
            nrv_markLoggedIn(ctx, role, true);
        } else if (verifyOnly) {
            result = VXR_OK;
        } else if (propGetIntOrZero("Silent") != 0) {
            result = nrv_LoginRole(ctx, role, std::nullopt);
        } else if (isCertTestProcess()) {
            result = CKR_USER_NOT_LOGGED_IN;
        } else {
            result = ctx.engine->promptLogin(ctx, role);
        }
    }
    if (result != VXR_OK) forgetRole(ctx, role);
    return log.leave(result);
}

VxResult nrv_ensureLoginUser(NrvContext& ctx) {
    return nrv_ensureLoginRole(ctx, NrvRole::User, false);
}

VxResult nrv_ensureLoginAdmin(NrvContext& ctx) {
    return nrv_ensureLoginRole(ctx, NrvRole::Admin, true);
}

VxResult nrv_refuseUnderRole3Config(const NrvContext& ctx, const char* text) {
    if (!ctx.facts.role3ChallengeResponse || ctx.facts.isNet) return VXR_OK;
    logMessage(text);
    return CKR_FUNCTION_FAILED;
}

VxResult nrv_LoginRole(NrvContext& ctx, NrvRole role, OptionalPin pin, const LoginRoute& route) {
    if (route.refuseRole3 && role == NrvRole::Role3) {
        VX_TRY(nrv_refuseUnderRole3Config(ctx,
                                          "login with Role#3 is not allowed because of specific token configuration"));
    }
    // The checks of a login from outside the engine are traced as a step of their own, around the login itself.
    std::optional<LogScope> checks;
    if (route.checkedAs) {
        checks.emplace("nrv_engine", "nrv_internal_loginRole", LogItems{logHex("userType", *route.checkedAs)});
        if (role == NrvRole::None) return checks->leave(CKR_USER_TYPE_INVALID);
        VX_TRY(*checks, nrv_checkValidFormatInternal(ctx));
        const VxResult linksAllow = checkLinks(ctx, role);
        if (linksAllow != VXR_OK) {
            dropRoleEntries(ctx, role);
            return checks->leave(linksAllow);
        }
    }

    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("pin", bytesOfPin(pin))});
    LoginEnd end(ctx, role, log, checks);
    if (!nrv_isValidRole(role)) return end.close(VXR_BAD_ARGUMENT);
    end.tries = readTries(ctx, role);
    VX_TRY(end, checkVirtualAdmin(ctx, role));
    VX_TRY(end, nrv_pinLinkGetRoleLink(ctx, role, end.link));
    if (end.link.state != PinLinkState::Current) end.link = {};
    if (end.link.inUse() && pin && !nrv_ppadCanVerify(ctx)) return end.leave(loginLinked(ctx, role, end.link, *pin));

    AuthType authType = route.authType.value_or(AuthType{});
    if (!route.authType) VX_TRY(end, nrv_howToAuthenticate(ctx, role, pin, authType));
    bool changed = false;
    if (role != NrvRole::Admin && nrv_ppadCanVerify(ctx)) {
        // A PIN that must be changed first is changed on the pad, before the login that it then allows.
        bool mustChange = false;
        VX_TRY(end, nrv_getMustChangePinRole(ctx, role, mustChange));
        if (mustChange) {
            VX_TRY(end, nrv_setPin(ctx, role, std::nullopt, std::nullopt, kKeepMaxTries));
            changed = true;
        }
        nrv_ppadShowBalloon(ctx, kBalloonPinPadLogin, end.balloon);
    }

    PinValue value;
    if (pin) {
        const VxResult derived = cardValueOf(ctx, role, *pin, value);
        if (derived != VXR_OK) return end.leave(derived, false);
    }
    // The card's value may be longer than the typed PIN (an administrator's key, a linked PIN's value): the decision
    // stands for it unless its length tells otherwise. A change drops the role's cached value, and with it the mark of
    // the user's session value, so that after one the value is judged afresh.
    const OptionalPin sent = pin ? OptionalPin(value.view()) : std::nullopt;
    const bool stands = !changed && nrv_authenticatesAlike(pin, sent);
    VX_TRY(end, nrv_authenticateRole(ctx, role, sent, stands ? std::optional(authType) : std::nullopt));
    if (has(authType, AuthType::Regular)) (void)nrv_setRolePinCache(ctx, role, true, value.view());
    // The map that Windows was shown may now reach the card; the login stands whatever becomes of that.
    if (role == NrvRole::User) (void)ctx.engine->flushContainerMap(ctx);
    return end.leave(VXR_OK);
}

VxResult nrv_authenticateLinkRoles(NrvContext& ctx, bool loggedIn, const RoleValue& source, const RoleValue& target) {
    // Traces show this step under its old spelling, which their readers search for.
    LogScope log(kModule, "nrv_autheticateLinkRoles",
                 {logHex("roleS", valueOf(source.role)), logSecretBytes("valueS", source.value),
                  logHex("roleT", valueOf(target.role)), logSecretBytes("valueT", target.value)});
    // On a static profile the administrator's login would end the other one's.
    const bool targetFirst = ctx.facts.isStaticProfile && source.role == NrvRole::Admin;
    const RoleValue& first = targetFirst ? target : source;
    const RoleValue& second = targetFirst ? source : target;
    const VxResult firstResult = nrv_authenticateRole(ctx, first.role, first.value);
    const VxResult secondResult = nrv_authenticateRole(ctx, second.role, second.value);
    VX_TRY(log, firstResult);
    VX_TRY(log, secondResult);
    VX_TRY(log, nrv_setRolePinCache(ctx, first.role, loggedIn, first.value));
    return log.leave(nrv_setRolePinCache(ctx, second.role, loggedIn, second.value));
}
