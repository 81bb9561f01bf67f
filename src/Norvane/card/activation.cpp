#include "Norvane/card/activation.h"

#include "Norvane/link/applet.h"
#include "Norvane/link/transmit.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_engine";
constexpr const char* kCacheEntry = "isActivationRequired";

constexpr uint8_t kSelectByName = 0x04;
constexpr uint8_t kCplcP1 = 0x9F;
constexpr uint8_t kCplcP2 = 0x7F;
constexpr int32_t kCplcLe = 0x2D;
constexpr int32_t kManagerCplcLe = 0x2A;
constexpr uint8_t kActivationPinReference = 0x11;

// Succeeds when the applet answers; a locked one is not there for the card.
VxResult askCplc(NrvContext& ctx, int32_t le, Sw& sw) {
    Apdu apdu = nrvCommand(ctx, Ins::GetData, kCplcP1, kCplcP2, le);
    const VxResult result = nrvApduTransmit(ctx, Sm::Plain, apdu);
    sw = apdu.sw;
    return result == VXR_OK && sw == Sw::Ok ? VXR_OK : VXR_FAILED;
}

// Goes through the card manager, which answers for a locked applet.
bool probeLockedApplet(NrvContext& ctx, uint32_t& attemptsRemaining) {
    const ScopedValue selecting(ctx.facts.selecting, true);
    Apdu manager = nrvCommand(ctx, Ins::Select, kSelectByName, 0);
    (void)nrvApduTransmit(ctx, Sm::Plain, manager);
    Sw sw = Sw::None;
    (void)askCplc(ctx, kManagerCplcLe, sw);
    (void)nrvSelectAid(ctx);
    ctx.facts.appletSelected = true;
    if (askCplc(ctx, kCplcLe, sw) == VXR_OK || sw != Sw::InsNotSupported) return false;

    Apdu verify = nrvCommand(ctx, Ins::VerifyOdd, 0, kActivationPinReference);
    if (nrvApduTransmit(ctx, Sm::Plain, verify) != VXR_OK || !swCountsTries(verify.sw)) return false;
    attemptsRemaining = swTriesLeft(verify.sw);
    logMessage("Applet protected by Activation PIN");
    return true;
}

}  // namespace

bool nrv_isActivationRequired(NrvContext& ctx, uint32_t* attemptsRemaining) {
    LogScope log(kModule, __func__);
    uint8_t cached = 0;
    if (vxCacheGetU8(ctx.publicCache, kCacheEntry, cached) == VXR_OK && cached == 0) {
        log.leave(VXR_OK);
        return false;
    }

    uint32_t attempts = 0;
    Sw sw = Sw::None;
    bool required = false;
    if (!ctx.facts.appletSelected || askCplc(ctx, kCplcLe, sw) != VXR_OK) required = probeLockedApplet(ctx, attempts);
    vxCacheSetU8(ctx.publicCache, kCacheEntry, required);
    if (attemptsRemaining != nullptr) *attemptsRemaining = attempts;
    log.add({logInt("result", required), logInt("*attemptsRemaining", attempts)});
    log.leave(VXR_OK);
    return required;
}
