#include "Norvane/pin/auth_type.h"

#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/pin_pad.h"
#include "Norvane/pin/verify.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_pin";
constexpr uint32_t kNoPin = 0xFFFFFFFF;

uint32_t givenLength(const OptionalPin& pin) {
    return pin ? static_cast<uint32_t>(pin->size()) : kNoPin;
}

struct Decision {
    VxResult result;
    AuthType type;
};

Decision impossibleOnPad() {
    logMessage("Impossible to login with PIN Pad");
    return {CKR_DEVICE_ERROR, AuthType::PinPad};
}

// On a reader with a pin pad: where the PIN comes from.
Decision choosePadOrTyped(NrvContext& ctx, const NrvPinInfo& info, uint32_t length, bool session) {
    const bool noPadForRegular = has(info.flags, PinFlags::NoRegularPinOnPad);
    const bool applet21 = nrv_verifyInstruction(ctx) == Ins::VerifyOdd;
    if (length == kNoPin && !session && info.type == PinType::Regular) {
        if (!noPadForRegular) return {VXR_OK, AuthType::PinPad};
        return applet21 ? Decision{VXR_OK, AuthType::Regular} : impossibleOnPad();
    }
    const bool typable = info.type == PinType::Regular ||
                         (info.type == PinType::External && !has(info.flags, PinFlags::NoTypedExternalPin));
    if (length != kNoPin && length >= 1 && !session && typable && applet21) return {VXR_OK, AuthType::Regular};
    if (info.type == PinType::External) return {VXR_OK, AuthType::PinPad};
    if (info.type != PinType::Regular || noPadForRegular) return impossibleOnPad();
    return {VXR_OK, AuthType::PinPad};
}

Decision decide(NrvContext& ctx, NrvRole role, const NrvPinInfo& info, uint32_t length, bool linkedToAdmin) {
    if (info.type == PinType::NoPin) return {VXR_OK, AuthType::NoPin};
    if (info.type == PinType::ChallengeResponse) return {VXR_OK, AuthType::Regular};
    // The value of a link with the administrator is derived from what is typed, so it never comes from the pin pad.
    if (linkedToAdmin) return {VXR_OK, AuthType::Regular};

    const bool session = ctx.login.msSession && role == NrvRole::User;
    if (session && length != kResponseSize && length != kNoPin) {
        logMessage("Invalid MS session key");
        return {CKR_FUNCTION_FAILED, AuthType::Regular};
    }

    AuthType type = AuthType::Regular;
    if (nrv_ppadCanVerify(ctx)) {
        const Decision pad = choosePadOrTyped(ctx, info, length, session);
        if (pad.result != VXR_OK) return pad;
        type = pad.type;
        if (type == AuthType::PinPad && length != kNoPin && length >= 1) {
            if (!session) {
                logMessage("Incompatible pin len to login PIN Pad");
                return {CKR_ARGUMENTS_BAD, type};
            }
            logMessage("Add session PIN flag");
            return {VXR_OK, AuthType::PinPad | AuthType::Session};
        }
    } else {
        const bool typable = info.type == PinType::Regular ||
                             (info.type == PinType::External && !has(info.flags, PinFlags::NoTypedExternalPin));
        if (!typable) {
            logMessage("Impossible to login regular");
            return {CKR_DEVICE_ERROR, type};
        }
    }
    if (type == AuthType::Regular && length == 0) {
        logMessage("Incompatible pin len to login regular");
        return {CKR_ARGUMENTS_BAD, type};
    }
    if (session) {
        logMessage("Add session PIN flag");
        type |= AuthType::Session;
    }
    return {VXR_OK, type};
}

}  // namespace

VxResult nrv_howToAuthenticate(NrvContext& ctx, NrvRole role, OptionalPin pin, AuthType& authType) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("pinLen", givenLength(pin))});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    NrvPinInfo info;
    VX_TRY(log, nrv_getPinInfo(ctx, role, info));
    bool linkedToAdmin = false;
    VX_TRY(log, nrv_pinLinkInvolvesAdmin(ctx, role, linkedToAdmin));
    const Decision decision = decide(ctx, role, info, givenLength(pin), linkedToAdmin);
    if (decision.result != VXR_OK) return log.leave(decision.result);
    authType = decision.type;
    log.add({logInt("*authType", valueOf(authType))});
    return log.leave(VXR_OK);
}

bool nrv_authenticatesAlike(OptionalPin first, OptionalPin second) {
    const auto kind = [](const OptionalPin& pin) {
        const uint32_t length = givenLength(pin);
        return length == kNoPin || length == 0 || length == kResponseSize ? length : 1;
    };
    return kind(first) == kind(second);
}

VxResult nrv_howToChangePin(NrvContext& ctx, NrvRole role, bool unlock, OptionalPin oldPin, OptionalPin newPin,
                            AuthType& authType) {
    const uint32_t oldLength = givenLength(oldPin);
    const uint32_t newLength = givenLength(newPin);
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("unlock", unlock)});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    NrvPinInfo info;
    VX_TRY(log, nrv_getPinInfo(ctx, role, info));
    if (oldLength == kNoPin && newLength == kNoPin && info.type == PinType::NoPin) {
        authType = AuthType::NoPin;
        return log.leave(VXR_OK);
    }
    const bool padModify = nrv_ppadCanModify(ctx);
    // Linked PINs are never changed on the pin pad.
    if (padModify) {
        PinLink link;
        VX_TRY(log, nrv_pinLinkGetRoleLink(ctx, role, link));
        if (link.inUse()) return log.leave(CKR_ARGUMENTS_BAD);
    }

    if (info.type != PinType::ChallengeResponse) {
        if (padModify) {
            const bool pad = info.type == PinType::External ||
                             (info.type == PinType::Regular && !has(info.flags, PinFlags::NoRegularPinOnPad));
            if (pad) {
                authType = AuthType::PinPad;
                return log.leave(VXR_OK);
            }
        } else if (info.type != PinType::Regular &&
                   !(info.type == PinType::External && !has(info.flags, PinFlags::NoTypedExternalPin))) {
            log.add({logInt("pinInfo.roles[i].pin_type", valueOf(info.type)),
                     logHex("pinInfo.roles[i].pin_flags", valueOf(info.flags))});
            return log.fail(CKR_ARGUMENTS_BAD, "Incompatible pin type");
        }
    }

    bool lengthsFit = newLength != 0;
    if (unlock) {
        NrvRole unblocker = NrvRole::None;
        VX_TRY(log, nrv_getPinUnblockRole(ctx, role, unblocker));
        lengthsFit =
            lengthsFit && (unblocker == NrvRole::Admin ? oldLength == 0 || oldLength == kNoPin : oldLength != 0);
    } else {
        lengthsFit = lengthsFit && oldLength != 0;
    }
    if (!lengthsFit) {
        return log.fail(CKR_ARGUMENTS_BAD, "Incompatible pin len",
                        {logInt("oldPinLen", oldLength), logInt("newPinLen", newLength)});
    }
    authType = AuthType::Regular;
    return log.leave(VXR_OK);
}

VxResult nrv_isRoleUsingProtectedAuthenticationPath(NrvContext& ctx, NrvRole role, bool changePin, bool& externalAuth,
                                                    bool* required) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("changePin", changePin)});
    AuthType type{};
    VX_TRY(log, changePin ? nrv_howToChangePin(ctx, role, false, std::nullopt, std::nullopt, type)
                          : nrv_howToAuthenticate(ctx, role, std::nullopt, type));
    externalAuth = has(type, AuthType::PinPad);
    if (required) {
        *required = true;
        if (externalAuth) {
            static constexpr uint8_t kOneByte = 0;
            const ByteView typed(&kOneByte, 1);
            AuthType withPin{};
            const VxResult asked = changePin ? nrv_howToChangePin(ctx, role, false, typed, typed, withPin)
                                             : nrv_howToAuthenticate(ctx, role, typed, withPin);
            if (asked == VXR_OK && withPin == AuthType::Regular) *required = false;
        }
        log.add({logInt("*required", *required)});
    }
    log.add({logInt("*externalAuth", externalAuth)});
    return log.leave(VXR_OK);
}
