/*
 * Works out the value to present to the card from typed input. An administrator's input is told
 * apart by its length alone: hexadecimal key, raw key, or a PIN from which the key is derived.
 * Another role's input is passed on as typed unless a current PIN link covers that role, in which
 * case the link's derivation supplies the value.
 */
#include "Norvane/pin/typed_value.h"

#include "Norvane/pin/pin_link_derive.h"
#include "Norvane/pin/pin_links.h"
#include "TOOL/base/hex.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_pin";

// The card value, as a secret item only.
VxResult logCardValue(const LogScope& log, const PinValue& value) {
    log.add({logInt("*key_len", value.size()), logSecretBytes("key", value.view())});
    return VXR_OK;
}

}  // namespace

VxResult nrv_MakeCurrentAdminKeyValue(NrvContext& ctx, ByteView typed, Secret<kAdminKeySize>& key) {
    LogScope log(kModule, __func__, {logSecretBytes("pin", typed)});
    auto made = Secret<kAdminKeySize>::zeros();
    if (typed.size() == 2 * kAdminKeySize) {
        size_t count = 0;
        if (hexDecode(asText(typed), made.bytes(), count) != VXR_OK || count != kAdminKeySize) {
            return log.leave(CKR_PIN_INVALID);
        }
    } else if (typed.size() == kAdminKeySize) {
        (void)made.assign(typed);
    } else {
        // Input of any other length is not refused but derived from, so a key typed with 47 digits
        // ends up here and yields some other key.
        PinLink link;
        VX_TRY(log, nrv_pinLinkGetRoleLink(ctx, NrvRole::Admin, link));
        PinValue derived;
        VX_TRY(log, link.inUse() && link.state == PinLinkState::Current ? nrv_pinLinkDeriveAdmin(ctx, typed, derived)
                                                                        : nrv_pinLinkDeriveAdminFixed(typed, derived));
        if (!made.assign(derived.view()) || made.size() != kAdminKeySize) return log.leave(CKR_BUFFER_TOO_SMALL);
    }
    // Assigned only once everything has succeeded, so a failed call leaves the caller's key as it
    // was.
    key = made;
    log.add({logSecretBytes("key", key.view())});
    return log.leave(VXR_OK);
}

VxResult nrv_deriveCurrentRoleKeyValue(NrvContext& ctx, NrvRole role, ByteView typed, PinValue& value) {
    // Traces show this step under its old spelling, which their readers search for.
    LogScope log(kModule, "nrv_deriveCurentRoleKeyValue",
                 {logHex("role", valueOf(role)), logSecretBytes("pin", typed)});
    if (role == NrvRole::Admin) {
        Secret<kAdminKeySize> key;
        VX_TRY(log, nrv_MakeCurrentAdminKeyValue(ctx, typed, key));
        if (!value.assign(key.view())) return log.leave(CKR_BUFFER_TOO_SMALL);
        return log.leave(logCardValue(log, value));
    }
    PinLink link;
    VX_TRY(log, nrv_pinLinkGetRoleLink(ctx, role, link));
    if (!link.inUse() || link.state != PinLinkState::Current) {
        if (!value.assign(typed)) return log.leave(CKR_PIN_LEN_RANGE);
        return log.leave(logCardValue(log, value));
    }
    PinValue source;
    PinValue target;
    VX_TRY(log, nrv_pinLinkDeriveCurrentRole(ctx, role, typed, source, target));
    // One derivation yields the values for both ends of the link, and the role decides which one
    // it needs.
    value = role == link.sourceRole ? source : target;
    return log.leave(logCardValue(log, value));
}
