#include "Norvane/pin/pin_info.h"

#include <initializer_list>

#include "Norvane/fs/read.h"
#include "Norvane/net/card_methods.h"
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

// The .NET card keeps the record of each role as a card property, without the initialised byte.
VxResult nrvnet_getPinInfo(NrvContext& ctx, NrvRole role, NrvPinInfo& info) {
    Buffer value;
    VX_TRY(nrvnet_getCardProperty(ctx, NetProperty::PinInfo, valueOf(role), value, NetCache::Use));
    return decodeNetPinInfo(value.view(), info) ? VXR_OK : VXR_BAD_DATA;
}

VxResult nrvnet_getAllPinInfo(NrvContext& ctx, AllPinInfo& all) {
    for (size_t index = 0; index < kRoleCount; ++index) {
        VX_TRY(nrvnet_getPinInfo(ctx, nrv_indexToRole(index), all[index]));
    }
    return VXR_OK;
}

// Only the type, the purpose and the first byte of the flags are the caller's to change; the administrator's record
// stays as it is.
VxResult nrvnet_setPinInfo(NrvContext& ctx, const AllPinInfo& all) {
    constexpr size_t kChangeable[] = {0, 1, 8};
    for (size_t index = 0; index < kRoleCount; ++index) {
        const NrvRole role = nrv_indexToRole(index);
        if (role == NrvRole::Admin) continue;
        Buffer stored;
        VX_TRY(nrvnet_getCardProperty(ctx, NetProperty::PinInfo, valueOf(role), stored, NetCache::Use));
        if (stored.size() < kNetPinInfoSize) return VXR_BAD_DATA;
        const ByteArray<kNetPinInfoSize> wanted = encodeNetPinInfo(all[index]);
        for (const size_t at : kChangeable) stored.bytes()[at] = wanted[at];
        VX_TRY(nrvnet_setCardProperty(ctx, NetProperty::PinInfo, valueOf(role), stored.view()));
    }
    return VXR_OK;
}

VxResult readAll(NrvContext& ctx, AllPinInfo& all, bool applySettings) {
    AllPinInfo read;
    VX_TRY(ctx.facts.isNet ? nrvnet_getAllPinInfo(ctx, read) : nrvmd_getPinInfo(ctx, read));
    if (applySettings) applyCacheTimeout(read[nrv_roleToIndex(NrvRole::User)]);
    all = read;
    return VXR_OK;
}

}  // namespace

VxResult nrv_getPinInfo(NrvContext& ctx, NrvRole role, NrvPinInfo& info) {
    LogScope log(kModule, __func__, {logHex("role", valueOf(role))});
    if (!nrv_isValidRole(role)) return log.leave(CKR_ARGUMENTS_BAD);
    if (ctx.facts.isNet) {
        NrvPinInfo read;
        VX_TRY(log, nrvnet_getPinInfo(ctx, role, read));
        if (role == NrvRole::User) applyCacheTimeout(read);
        info = read;
        return log.leave(VXR_OK);
    }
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
    if (ctx.facts.isNet) return log.leave(nrvnet_setPinInfo(ctx, all));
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

namespace {

// What is asked of no role holds for it.
template <typename Test>
VxResult askPinInfo(NrvContext& ctx, NrvRole role, bool& answer, Test test) {
    if (role == NrvRole::None) {
        answer = true;
        return VXR_OK;
    }
    NrvPinInfo info;
    VX_TRY(nrv_getPinInfo(ctx, role, info));
    answer = test(info);
    return VXR_OK;
}

}  // namespace

VxResult nrv_isRolePinType(NrvContext& ctx, NrvRole role, PinType type, bool& answer) {
    return askPinInfo(ctx, role, answer, [&](const NrvPinInfo& info) { return info.type == type; });
}

VxResult nrv_isRoleWithoutPin(NrvContext& ctx, NrvRole role, bool& answer) {
    return nrv_isRolePinType(ctx, role, PinType::NoPin, answer);
}

VxResult nrv_isRoleChallengeResponse(NrvContext& ctx, NrvRole role, bool& answer) {
    return nrv_isRolePinType(ctx, role, PinType::ChallengeResponse, answer);
}

VxResult nrv_isRoleUvm(NrvContext& ctx, NrvRole role, Uvm uvm, bool& answer) {
    return askPinInfo(ctx, role, answer, [&](const NrvPinInfo& info) { return info.uvm == uvm; });
}

namespace {

// The methods are asked in turn; the first that matches, or the first failure, ends the test.
VxResult isAnyUvm(NrvContext& ctx, NrvRole role, std::initializer_list<Uvm> uvms, bool& answer) {
    for (const Uvm uvm : uvms) {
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

}  // namespace

VxResult nrv_isBioUvm(NrvContext& ctx, NrvRole role, bool& answer) {
    return isAnyUvm(ctx, role, {Uvm::Biometric, Uvm::PinOrBiometric, Uvm::PinAndBiometric}, answer);
}

VxResult nrv_isPinAnyUvm(NrvContext& ctx, NrvRole role, bool& answer) {
    return isAnyUvm(ctx, role, {Uvm::Pin, Uvm::PinOrBiometric}, answer);
}
