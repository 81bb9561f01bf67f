#include "Norvane/card/life_cycle.h"

#include <atomic>

#include "Norvane/card/atr.h"
#include "Norvane/card/token_config.h"
#include "Norvane/link/applet.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/shared_state.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_engine";

// -1 until a card is configured. Written without a lock: any value that a thread sees is one that was read.
constinit std::atomic<int32_t> appletNames = -1;

// A context that was configured keeps its facts for as long as the applet answers as it did.
bool stillConfigured(NrvContext& ctx) {
    if (!ctx.facts.configured) return false;
    Sw sw = Sw::None;
    if (nrv_checkAppletEx(ctx, sw, false) == VXR_OK && sw == Sw::Ok) return true;
    nrv_setSMActive(ctx, false);
    ctx.facts.configured = false;
    return false;
}

void resetFacts(NrvContext& ctx) {
    ctx.facts = NrvCardFacts{};
    uint32_t retryCountCached = 1;
    (void)vxPropGetInt("RetryCountCached", retryCountCached);
    ctx.facts.retryCountCached = retryCountCached != 0;
    for (RoleLogin& role : ctx.login.roles) role = {};
    ctx.firmwareLoaded = false;
    nrv_detectThinClient(ctx);
}

}  // namespace

void nrv_detectThinClient(NrvContext& ctx) {
    if (!nrv_isThinClientAtr({ctx.slot.atr.data(), ctx.slot.atr.size()})) return;
    ctx.facts.isVirtual = true;
    ctx.facts.smDisabled = true;
    logMessage("Detected KWT client ATR; No SM forced");
}

VxResult nrv_Init(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    if (ctx.driver == &kPcscDriver && !ctx.inCall) ctx.slot.activeProtocol = kProtocolT0;
    if (stillConfigured(ctx)) return log.leave(VXR_OK);
    resetFacts(ctx);
    return log.leave(VXR_OK);
}

VxResult nrv_Final(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    uint32_t releaseSm = 1;
    (void)vxPropGetInt("ReleaseSM", releaseSm);
    if (releaseSm != 0) {
        nrv_setSMActive(ctx, false);
        ctx.facts.configured = false;
        ctx.facts.role3ConfigCreated = false;
    }
    for (RoleLogin& role : ctx.login.roles) role.cachedValue.reset();
    if (releaseSm != 0) nrv_forgetSharedState(ctx);
    return log.leave(VXR_OK);
}

VxResult nrv_Lock(NrvContext& /*ctx*/) {
    LogScope log(kModule, __func__);
    return log.leave(VXR_OK);
}

VxResult nrv_Unlock(NrvContext& /*ctx*/) {
    LogScope log(kModule, __func__);
    return log.leave(VXR_OK);
}

void nrv_InvalidateCache(NrvContext& ctx) {
    const LogScope log(kModule, __func__);
    for (VxCache* cache : {&ctx.publicCache, &ctx.privateCache}) {
        vxCacheFree(*cache);
        cache->changed = true;
    }
}

void nrv_refreshAppletNames() {
    uint32_t value = 0;
    if (vxPropGetInt("NorvaneApplets", value) == VXR_OK) appletNames = static_cast<int32_t>(value);
}

bool nrv_usesAppletNames() {
    return appletNames == 1;
}
