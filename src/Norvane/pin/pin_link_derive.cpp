#include "Norvane/pin/pin_link_derive.h"

#include "CRYPTO/hash.h"
#include "CRYPTO/pbkdf2.h"
#include "CRYPTO/random.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/policy_evaluation.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/hex.h"
#include "data/base64.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_rolesLink";

size_t outputSize(NrvRole role) {
    return role == NrvRole::Admin ? kLinkedAdminSize : kLinkedPinSize;
}

// The values that stand for "not yet chosen" are settings, so that an issuer can give its cards its own.
VxResult readBinarySetting(std::string_view name, size_t size, PinValue& out) {
    Buffer value;
    VX_TRY(vxPropGetBinary(name, value));
    if (value.size() != size) return CKR_FUNCTION_FAILED;
    return out.assign(value.view()) ? VXR_OK : CKR_FUNCTION_FAILED;
}

VxResult readTextSetting(std::string_view name, PinValue& out) {
    Buffer value;
    VX_TRY(vxPropGetStr(name, value));
    return out.assign(value.view()) ? VXR_OK : CKR_FUNCTION_FAILED;
}

VxResult fixedIterations(uint16_t& iterations) {
    uint32_t value = 0;
    VX_TRY(vxPropGetInt("PinLinkIterations", value));
    if (value == 0 || value > UINT16_MAX) return CKR_FUNCTION_FAILED;
    iterations = static_cast<uint16_t>(value);
    return VXR_OK;
}

// A typed key: 24 bytes as they are, or 48 hexadecimal digits. `taken` is false for anything else.
VxResult takeTypedKey(ByteView typed, PinValue& out, bool& taken) {
    taken = true;
    if (typed.size() == kAdminKeySize) return out.assign(typed) ? VXR_OK : CKR_BUFFER_TOO_SMALL;
    if (typed.size() == 2 * kAdminKeySize) {
        auto key = PinValue::zeros();
        size_t count = 0;
        if (hexDecode(asText(typed), key.bytes(), count) != VXR_OK || count != kAdminKeySize) return CKR_PIN_INVALID;
        key.truncate(count);
        out = key;
        return VXR_OK;
    }
    taken = false;
    return VXR_OK;
}

// A role without a current link has no linked value: what was typed cannot be its PIN.
VxResult currentLinkOf(NrvContext& ctx, NrvRole role, PinLink& link) {
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, role, link));
    return link.inUse() && link.state == PinLinkState::Current ? VXR_OK : CKR_PIN_INCORRECT;
}

VxResult refuseRole(const LogScope& log, NrvRole role, PinLinkDerivation derivation) {
    log.message("Incompatible ROLE vs derivation",
                {logHex("role", valueOf(role)), logInt("derivation", valueOf(derivation))});
    return CKR_ARGUMENTS_BAD;
}

}  // namespace

VxResult nrv_isDefaultAdminKey([[maybe_unused]] NrvContext& ctx, ByteView typed, bool& isDefault) {
    isDefault = false;
    PinValue factory;
    VX_TRY(readBinarySetting("DefaultAdminKey", kAdminKeySize, factory));
    PinValue key;
    bool taken = false;
    if (takeTypedKey(typed, key, taken) != VXR_OK || !taken) return VXR_OK;
    isDefault = equalInConstantTime(key.view(), factory.view());
    return VXR_OK;
}

VxResult nrv_pinLinkDeriveDefault(NrvContext& ctx, NrvRole role, PinValue& out) {
    if (role == NrvRole::Admin) return readBinarySetting("DefaultAdminKey", kAdminKeySize, out);
    const bool sixDigits = ctx.facts.isCC && (role == NrvRole::Role4 || role == NrvRole::Role3);
    return readTextSetting(sixDigits ? "DefaultPuk" : "DefaultLinkedPin", out);
}

VxResult nrv_pinLinkDeriveCopy(NrvRole role, ByteView typed, PinValue& out) {
    if (role == NrvRole::Admin) return CKR_ARGUMENTS_BAD;
    return out.assign(typed) ? VXR_OK : CKR_BUFFER_TOO_SMALL;
}

VxResult nrv_pinLinkDerivePbkdf2(ByteView typed, ByteView salt, uint16_t iterations, PinValue& out) {
    auto key = PinValue::zeros();
    if (!key.resize(kLinkedAdminSize)) return CKR_BUFFER_TOO_SMALL;
    VX_TRY(pbkdf2(typed, salt, iterations, key.bytes()));
    out = key;
    return VXR_OK;
}

VxResult nrv_pinLinkDeriveAdminFixed(ByteView typed, PinValue& out) {
    PinValue salt;
    VX_TRY(readBinarySetting("PinLinkSalt", kPinLinkSaltSize, salt));
    uint16_t iterations = 0;
    VX_TRY(fixedIterations(iterations));
    return nrv_pinLinkDerivePbkdf2(typed, salt.view(), iterations, out);
}

VxResult nrv_pinLinkDeriveSha256Base64(ByteView value, size_t size, PinValue& out) {
    Digest digest;
    VX_TRY(hashOf(sha256Init, {value}, digest));
    Secret<base64Size(kSha256Size)> text = Secret<base64Size(kSha256Size)>::zeros();
    if (!base64Encode(text.bytes(), digest.view())) return CKR_FUNCTION_FAILED;
    if (text.size() < size) return CKR_ARGUMENTS_BAD;
    return out.assign(text.view().first(size)) ? VXR_OK : CKR_BUFFER_TOO_SMALL;
}

VxResult pinLinkDerivePIN(NrvContext& ctx, PinLink& link, bool current, NrvRole role, ByteView typed, PinValue& out) {
    LogScope log(kModule, __func__, {logInt("current", current), logHex("role", valueOf(role))});
    using enum PinLinkDerivation;
    const bool isSource = role == link.sourceRole;
    PinLinkDerivation derivation = isSource ? link.sourceDerivation : link.targetDerivation;
    if (derivation == Default && link.sourceRole == NrvRole::Admin) {
        // A link made with the factory's key derives from the administrator's own PIN once it has one.
        bool isDefault = false;
        VX_TRY(log, nrv_isDefaultAdminKey(ctx, typed, isDefault));
        if (!isDefault) {
            LinkDerivations chosen;
            VX_TRY(log, nrv_pinLinkSelectDerivation(ctx, link.sourceRole, link.targetRole, typed, chosen));
            derivation = isSource ? chosen.source : chosen.target;
        }
    }

    PinValue value;
    bool taken = false;
    switch (derivation) {
        case Default: VX_TRY(log, nrv_pinLinkDeriveDefault(ctx, role, value)); break;
        case Copy:
            if (role == NrvRole::Admin) return log.leave(refuseRole(log, role, derivation));
            VX_TRY(log, nrv_pinLinkDeriveCopy(role, typed, value));
            break;
        case SaltedPbkdf2:
            if (role != NrvRole::Admin) return log.leave(refuseRole(log, role, derivation));
            VX_TRY(log, takeTypedKey(typed, value, taken));
            if (taken) break;
            if (!current) {
                VX_TRY(log, rngGetBytes(link.salt));
                VX_TRY(log, fixedIterations(link.iterations));
            }
            VX_TRY(log, nrv_pinLinkDerivePbkdf2(typed, link.salt, link.iterations, value));
            break;
        case FixedPbkdf2:
            if (role != NrvRole::Admin) return log.leave(refuseRole(log, role, derivation));
            VX_TRY(log, takeTypedKey(typed, value, taken));
            if (!taken) VX_TRY(log, nrv_pinLinkDeriveAdminFixed(typed, value));
            break;
        case Sha256Base64: VX_TRY(log, nrv_pinLinkDeriveSha256Base64(typed, outputSize(role), value)); break;
        default:
            return log.fail(CKR_ARGUMENTS_BAD, "Unknown derivation type", {logInt("derivation", valueOf(derivation))});
    }
    out = value;
    return log.leave(VXR_OK);
}

VxResult nrv_pinLinkDerive(NrvContext& ctx, PinLink& link, bool current, ByteView typed, PinValue& source,
                           PinValue& target) {
    LogScope log(kModule, __func__, {logInt("current", current), logSecretBytes("pin", typed)});
    nrv_pinLinkLogRecord(log, "pinLink", link);
    using enum PinLinkDerivation;
    if (link.sourceDerivation == SaltedPbkdf2 && link.targetDerivation == SaltedPbkdf2) {
        return log.fail(CKR_ARGUMENTS_BAD, "Both source and target derivation requires SALT");
    }
    VX_TRY(log, pinLinkDerivePIN(ctx, link, current, link.sourceRole, typed, source));
    // The PUK of the administrator's link comes from the key that the administrator's side gave, not from the PIN.
    PinLinkDerivation targetDerivation = link.targetDerivation;
    if (targetDerivation == Default && link.sourceRole == NrvRole::Admin) {
        bool isDefault = false;
        VX_TRY(log, nrv_isDefaultAdminKey(ctx, typed, isDefault));
        if (!isDefault) targetDerivation = Sha256Base64;
    }
    const ByteView targetInput = targetDerivation == Sha256Base64 ? source.view() : typed;
    VX_TRY(log, pinLinkDerivePIN(ctx, link, current, link.targetRole, targetInput, target));
    log.add({logSecretBytes("der_pinS", source.view()), logSecretBytes("der_pinT", target.view())});
    return log.leave(VXR_OK);
}

VxResult nrv_pinLinkDeriveAdmin(NrvContext& ctx, ByteView typed, PinValue& key) {
    LogScope log(kModule, __func__, {logSecretBytes("pin", typed)});
    PinLink link;
    VX_TRY(log, currentLinkOf(ctx, NrvRole::Admin, link));
    PinValue source;
    PinValue target;
    VX_TRY(log, nrv_pinLinkDerive(ctx, link, true, typed, source, target));
    key = link.sourceRole == NrvRole::Admin ? source : target;
    log.add({logSecretBytes("admin_pin", key.view())});
    return log.leave(VXR_OK);
}

VxResult nrv_pinLinkDeriveCurrentRole(NrvContext& ctx, NrvRole role, ByteView typed, PinValue& source,
                                      PinValue& target) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logSecretBytes("pin", typed)});
    PinLink link;
    VX_TRY(log, currentLinkOf(ctx, role, link));
    VX_TRY(log, nrv_pinLinkDerive(ctx, link, true, typed, source, target));
    log.add({logSecretBytes("pinS", source.view()), logSecretBytes("pinT", target.view()),
             logInt("*pin_lenS", source.size()), logInt("*pin_lenT", target.size())});
    return log.leave(VXR_OK);
}

VxResult pinLinkCheckPPDerivation(PinLinkDerivation derivation, NrvRole role, PinPolicy& policy) {
    LogScope log(kModule, __func__, {logInt("der_type", valueOf(derivation)), logHex("role", valueOf(role))});
    if (derivation != PinLinkDerivation::Sha256Base64) return log.leave(VXR_OK);
    return log.leave(nrv_checkMinPP(policy));
}
