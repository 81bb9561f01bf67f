// The configuration files that say how the card's profile deals with its PINs: the SIS serial, the role-3
// challenge-response configuration and the unmanaged profile's.
#include "Norvane/card/config_files.h"
#include "Norvane/engine_calls.h"
#include "Norvane/fs/read.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Config";

constexpr uint8_t kUnmanagedDefault = 0x01;
constexpr size_t kUnmanagedSwitchSize = 4;

// A file that anyone may use under one of its two sets of conditions is no such configuration.
bool isGuardedOnBothInterfaces(const FileInfo& info) {
    return info.secAttr[1] == kConditionNever && info.secAttr_CTL[1] == kConditionNever;
}

}  // namespace

VxResult nrv_readSISSerial(NrvContext& ctx, PkcsAttr* attr) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet || propIsOn("DisableSIS")) return log.leave(VXR_OK);

    Buffer file;
    const VxResult result = nrv_readFile(ctx, kFileSisSerial, file);
    if (result == VXR_NOT_FOUND) {
        ctx.facts.sis = SisState::None;
        if (attr != nullptr) attrPutValue(*attr, {});
        return log.leave(VXR_OK);
    }
    VX_TRY(log, result);

    NrvRole unblocking = NrvRole::None;
    const bool adminUnblocks =
        ctx.engine->pinUnblockRole(ctx, NrvRole::User, unblocking) != VXR_OK || unblocking == NrvRole::Admin;
    ctx.facts.sis = adminUnblocks ? SisState::AdminUnblocks : SisState::PukUnblocks;
    if (attr != nullptr) attrPutValue(*attr, file.view());
    log.add({logInt("token->nrv.sis", ctx.facts.sis)});
    return log.leave(VXR_OK);
}

VxResult nrv_readRole3CRConfig(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    ctx.facts.role3ChallengeResponse = false;
    if (ctx.facts.isNet || propIsOn("DisableRole3CRConfig")) return log.leave(VXR_OK);

    FileInfo info;
    const VxResult selected = nrv_SELECT_FILE_BY_ID(ctx, kFileRole3Config, &info);
    if (selected == VXR_NOT_FOUND) return log.leave(VXR_OK);
    VX_TRY(log, selected);
    if (!isGuardedOnBothInterfaces(info)) return log.leave(VXR_OK);

    // Only the administrator, and role 3 itself, may change role 3's PIN.
    NrvRole others = NrvRole::None;
    VX_TRY(log, ctx.engine->pinUnblockRole(ctx, NrvRole::Role3, others));
    if (others != NrvRole::Admin) return log.leave(VXR_OK);

    Buffer content;
    VX_TRY(log, content.resize(info.size));
    VX_TRY(log, nrv_SELECT_FILE_BY_ID(ctx, kFileRole3Config));
    VX_TRY(log, nrv_READ_BIN(ctx, content.bytes()));
    ctx.facts.role3ChallengeResponse = true;
    log.add({logInt("token->nrv.role3ChallengeResponse", 1)});
    return log.leave(VXR_OK);
}

bool nrv_readUnmanagedProfileCfg(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    NrvCardFacts& facts = ctx.facts;
    facts.disableAdminPinDuringInit = false;
    if (facts.unmanagedProfile) {
        log.message("Unmanaged to Managed conversion allowed");
        const CacheName entry = cacheName("Non-ManagedConfig_%s", ctx.slot.name.c_str());
        Buffer content;
        if (vxCacheGet(ctx.publicCache, entry, content) != VXR_OK) {
            const VxResult result = nrv_readFile(ctx, kFileUnmanagedProfile, content);
            if (result == VXR_OK || result == VXR_NOT_FOUND) {
                if (content.empty()) (void)content.assign({&kUnmanagedDefault, 1});
                vxCacheSet(ctx.publicCache, entry, content.view());
            }
        }
        facts.disableAdminPinDuringInit =
            content.size() >= kUnmanagedSwitchSize && allBytesAre(content.view().first(kUnmanagedSwitchSize), 0);
    }
    log.add({logInt("token->nrv.disableAdminPinDuringInit", facts.disableAdminPinDuringInit)});
    log.leave(VXR_OK);
    return facts.disableAdminPinDuringInit;
}
