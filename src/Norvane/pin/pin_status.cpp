#include "Norvane/pin/pin_status.h"

#include "Norvane/card/config_files.h"
#include "Norvane/link/card_files.h"
#include "Norvane/net/card_methods.h"
#include "Norvane/net/net_pins.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_links.h"
#include "TOOL/base/clock.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_pin";

// The validity entry of the role, from the card-property file. False where there is none.
bool readPeriod(NrvContext& ctx, NrvRole role, CardPropertyList& list, PinPeriod*& period) {
    if (ctx.facts.isNet || !nrv_isValidRole(role) || nrv_getPropertyEx(ctx, list) != VXR_OK) {
        logMessage("Pin period not supported");
        return false;
    }
    period = &list.periods[nrv_roleToIndex(role)];
    return true;
}

VxResult nrvmd_setPinInitializedFlag(NrvContext& ctx, NrvRole role, bool initialized) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("isInitilaized", initialized)});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    AllPinInfo all;
    VX_TRY(log, nrv_getStoredPinInfo(ctx, all));
    all[nrv_roleToIndex(role)].initialized = initialized ? 1 : 0;
    return log.leave(nrv_setPinInfo(ctx, all));
}

VxResult nrvmd_setChangePin(NrvContext& ctx, NrvRole role, bool mustChange) {
    // Both ends of a link change together, so both must be changed.
    PinLink link;
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, role, link));
    if (link.targetDerivation == PinLinkDerivation::None) return nrvmd_setMustChangePinRole(ctx, role, mustChange);
    VX_TRY(nrvmd_setMustChangePinRole(ctx, link.sourceRole, mustChange));
    return nrvmd_setMustChangePinRole(ctx, link.targetRole, mustChange);
}

// The .NET card keeps whether a PIN must be changed first as a card property, which only applet 7 has; the initialised
// flag is its opposite, and only applet 7.2 takes it.
VxResult nrvnet_setChangePinFirst(NrvContext& ctx, NrvRole role, bool mustChange) {
    const uint8_t value = mustChange ? 1 : 0;
    return nrvnet_setCardProperty(ctx, NetProperty::ChangePinFirst, valueOf(role), bytesOf(value));
}

VxResult nrvnet_setPinInitializedFlag(NrvContext& ctx, NrvRole role, bool initialized) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("isInitilaized", initialized)});
    const AppletVersion& version = ctx.facts.appVersion;
    if (version.major != 7 || version.minor != 2) return log.leave(VXR_OK);
    return log.leave(nrvnet_setChangePinFirst(ctx, role, !initialized));
}

VxResult nrvnet_setChangePin(NrvContext& ctx, NrvRole role, bool mustChange) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("value", mustChange)});
    if (ctx.facts.appVersion.major != 7) return log.leave(VXR_OK);
    return log.leave(nrvnet_setChangePinFirst(ctx, role, mustChange));
}

}  // namespace

VxResult nrv_isPinInitialized(NrvContext& ctx, NrvRole role, bool& initialized) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    if (ctx.facts.isNet) return log.leave(nrvnet_isPinInitialized(ctx, role, initialized));
    bool value = false;
    if (role != NrvRole::None) {
        NrvPinInfo info;
        VX_TRY(log, nrv_getPinInfo(ctx, role, info));
        value = info.initialized != 0;
    }
    initialized = value;
    log.add({logInt("*val", value)});
    return log.leave(VXR_OK);
}

VxResult nrv_setPinInitializedFlag(NrvContext& ctx, NrvRole role, bool initialized) {
    if (ctx.facts.isNet) return nrvnet_setPinInitializedFlag(ctx, role, initialized);
    return nrvmd_setPinInitializedFlag(ctx, role, initialized);
}

VxResult nrv_getMustChangePinRole(NrvContext& ctx, NrvRole role, bool& mustChange) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    bool value = false;
    if (ctx.facts.isPlusCard && !ctx.facts.isNet) {
        PinInfoData data;
        VX_TRY(log, nrv_getPinInfoData(ctx, role, data));
        value = data.mustChange();
    } else {
        bool initialized = false;
        VX_TRY(log, nrv_isPinInitialized(ctx, role, initialized));
        value = !initialized;
    }
    mustChange = value;
    log.add({logInt("*mustChangePin", value)});
    return log.leave(VXR_OK);
}

VxResult nrvmd_setMustChangePinRole(NrvContext& ctx, NrvRole role, bool mustChange) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("mustChange", mustChange)});
    if (!ctx.facts.isPlusCard) return log.leave(nrv_setPinInitializedFlag(ctx, role, !mustChange));

    VX_TRY(log, nrv_ensureLoginAdmin(ctx));
    PinInfoData data;
    VX_TRY(log, nrv_getPinInfoData(ctx, role, data));
    if (!has(data.fieldsPresent, PinDataField::Policy)) return log.fail(VXR_OK, "Option not supported");
    data.setMustChange(mustChange);
    data.fieldsPresent = PinDataField::Policy;
    return log.leave(nrv_setPinInfoData(ctx, role, data));
}

VxResult nrv_setChangePin(NrvContext& ctx, NrvRole role, bool mustChange) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("value", mustChange)});
    const VxResult admin = nrv_ensureLoginRole(ctx, NrvRole::Admin, true);
    if (admin == CKR_USER_NOT_LOGGED_IN) {
        (void)nrv_ensureLoginRole(ctx, NrvRole::User, true);
    } else if (admin != VXR_OK) {
        return log.leave(admin);
    }
    if (ctx.facts.isNet) return log.leave(nrvnet_setChangePin(ctx, role, mustChange));
    return log.leave(nrvmd_setChangePin(ctx, role, mustChange));
}

VxResult nrv_isPinInValidPeriod(NrvContext& ctx, NrvRole role, bool& isValid) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    bool valid = true;
    CardPropertyList list;
    PinPeriod* period = nullptr;
    if (nrv_roleToIndex(role) >= kRoleCount) {
        log.message("Pin role in invalid ");
        valid = false;
    } else if (readPeriod(ctx, role, list, period)) {
        const int64_t now = std_time();
        const int64_t start = period->value;
        const int64_t days = period->validityDays;
        valid = days == 0 || now <= start + days * kSecondsPerDay;
        log.add({logInt("currentTime", now), logInt("startTime", start), logInt("period", days)});
    }
    isValid = valid;
    log.add({logInt("*isValid", valid)});
    return log.leave(VXR_OK);
}

uint32_t nrv_getPinAge(NrvContext& ctx, NrvRole role) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    CardPropertyList list;
    PinPeriod* period = nullptr;
    if (!readPeriod(ctx, role, list, period)) return 0;
    const int64_t age = (std_time() - static_cast<int64_t>(period->value)) / kSecondsPerDay;
    const uint32_t days = age > 0 ? static_cast<uint32_t>(age) : 0;
    log.add({logInt("age", days)});
    return days;
}

uint32_t nrv_getPinMaxAge(NrvContext& ctx, NrvRole role) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    CardPropertyList list;
    PinPeriod* period = nullptr;
    return readPeriod(ctx, role, list, period) ? period->validityDays : 0;
}

void nrv_setPinValidityStartTime(NrvContext& ctx, NrvRole role, uint32_t startTime) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role)), logInt("startTime", startTime)});
    CardPropertyList list;
    PinPeriod* period = nullptr;
    if (!readPeriod(ctx, role, list, period)) return;
    period->value = startTime;
    (void)nrv_setPropertyEx(ctx, list);
}

void nrv_setPinValidityStartTimeNOW(NrvContext& ctx, NrvRole role) {
    nrv_setPinValidityStartTime(ctx, role, static_cast<uint32_t>(std_time()));
}

VxResult nrv_checkPinInitialized(NrvContext& ctx, NrvRole role) {
    // A plus card keeps track of this itself.
    if (ctx.facts.isPlusCard) return VXR_OK;
    bool initialized = false;
    VX_TRY(nrv_isPinInitialized(ctx, role, initialized));
    if (!initialized) {
        logMessage("PIN not initialized: reject");
        return CKR_PIN_EXPIRED;
    }
    return VXR_OK;
}

VxResult nrv_checkPinValidity(NrvContext& ctx, NrvRole role) {
    bool valid = true;
    VX_TRY(nrv_isPinInValidPeriod(ctx, role, valid));
    return valid ? VXR_OK : CKR_PIN_EXPIRED;
}
