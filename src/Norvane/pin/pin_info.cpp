#include "Norvane/pin/pin_info.h"

#include "Norvane/fs/read.h"
#include "Norvane/pin/pin_files.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Config";

VxResult nrvmd_getPinInfo(NrvContext& ctx, AllPinInfo& all) {
    Buffer file;
    VX_TRY(nrv_readFile(ctx, kFilePinInfo, file));
    return decodePinInfoFile(file.view(), all) ? VXR_OK : VXR_BAD_DATA;
}

// A cache policy set on the machine counts for the user's PIN, whatever the card says.
void applyCacheTimeout(NrvPinInfo& user) {
    const uint32_t timeout = propGetIntOrZero("PinCacheTimeout");
    if (timeout == 0) return;
    user.cachePolicyType = 1;
    user.cachePolicyInfo = timeout;
}

VxResult readAll(NrvContext& ctx, AllPinInfo& all, bool applySettings) {
    if (ctx.facts.isNet) return VXR_NOT_SUPPORTED;  // TODO(#8): the card-module property of each role
    AllPinInfo read;
    VX_TRY(nrvmd_getPinInfo(ctx, read));
    if (applySettings) applyCacheTimeout(read[nrv_roleToIndex(NrvRole::User)]);
    all = read;
    return VXR_OK;
}

}  // namespace

VxResult nrv_getPinInfo(NrvContext& ctx, NrvRole role, NrvPinInfo& info) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    AllPinInfo all;
    VX_TRY(log, readAll(ctx, all, true));
    info = all[nrv_roleToIndex(role)];
    return log.leave(VXR_OK);
}

VxResult nrv_getAllPinInfo(NrvContext& ctx, AllPinInfo& all) {
    LogScope log(kModule, __func__);
    return log.leave(readAll(ctx, all, true));
}

VxResult nrv_getStoredPinInfo(NrvContext& ctx, AllPinInfo& all) {
    LogScope log(kModule, __func__);
    return log.leave(readAll(ctx, all, false));
}

VxResult nrv_setPinInfo(NrvContext& ctx, const AllPinInfo& all) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet) return log.leave(VXR_NOT_SUPPORTED);  // TODO(#8): the card-module property of each role
    AllPinInfo stored;
    VX_TRY(log, nrvmd_getPinInfo(ctx, stored));
    const bool forcedCachePolicy = propGetIntOrZero("PinCacheTimeout") != 0;
    for (size_t index = 0; index < kRoleCount; ++index) {
        NrvPinInfo updated = all[index];
        updated.permissions = stored[index].permissions;
        // What the setting forces was never the card's, and must not become it.
        if (forcedCachePolicy && nrv_indexToRole(index) == NrvRole::User) {
            updated.cachePolicyType = stored[index].cachePolicyType;
            updated.cachePolicyInfo = stored[index].cachePolicyInfo;
        }
        stored[index] = updated;
    }
    return log.leave(nrv_rewritePinFile(ctx, kFilePinInfo, encodePinInfoFile(stored)));
}

VxResult nrv_getPinUnblockRole(NrvContext& ctx, NrvRole role, NrvRole& unblockingRole) {
    LogScope log("nrv_pin", __func__, {logHex("role", valueOf(role))});
    NrvPinInfo info;
    VX_TRY(log, nrv_getPinInfo(ctx, role, info));
    unblockingRole = info.permissions & ~role;
    log.add({logHex("*unblockingRole", valueOf(unblockingRole))});
    return log.leave(VXR_OK);
}

VxResult nrv_isRolePinType(NrvContext& ctx, NrvRole role, PinType type, bool& answer) {
    if (role == NrvRole::None) {
        answer = true;
        return VXR_OK;
    }
    NrvPinInfo info;
    VX_TRY(nrv_getPinInfo(ctx, role, info));
    answer = info.type == type;
    return VXR_OK;
}

VxResult nrv_isRoleWithoutPin(NrvContext& ctx, NrvRole role, bool& answer) {
    return nrv_isRolePinType(ctx, role, PinType::NoPin, answer);
}

VxResult nrv_isRoleChallengeResponse(NrvContext& ctx, NrvRole role, bool& answer) {
    return nrv_isRolePinType(ctx, role, PinType::ChallengeResponse, answer);
}

VxResult nrv_isRoleUvm(NrvContext& ctx, NrvRole role, Uvm uvm, bool& answer) {
    if (role == NrvRole::None) {
        answer = true;
        return VXR_OK;
    }
    NrvPinInfo info;
    VX_TRY(nrv_getPinInfo(ctx, role, info));
    answer = info.uvm == uvm;
    return VXR_OK;
}

VxResult nrv_isBioUvm(NrvContext& ctx, NrvRole role, bool& answer) {
    for (const Uvm uvm : {Uvm::Biometric, Uvm::PinOrBiometric, Uvm::PinAndBiometric}) {
        bool matches = false;
        VX_TRY(nrv_isRoleUvm(ctx, role, uvm, matches));
        if (matches) {
            answer = true;
            return VXR_OK;
        }
    }
    answer = false;
    return VXR_OK;
}

VxResult nrv_isPinAnyUvm(NrvContext& ctx, NrvRole role, bool& answer) {
    for (const Uvm uvm : {Uvm::Pin, Uvm::PinOrBiometric}) {
        bool matches = false;
        VX_TRY(nrv_isRoleUvm(ctx, role, uvm, matches));
        if (matches) {
            answer = true;
            return VXR_OK;
        }
    }
    answer = false;
    return VXR_OK;
}
