#include "Norvane/net/net_model.h"

#include <atomic>

#include "CRYPTO/random.h"
#include "Norvane/directory_records.h"
#include "Norvane/net/card_methods.h"
#include "Norvane/net/file_methods.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrvNetEngine";

constexpr uint32_t kProductIdVersion6 = 44564;
constexpr uint32_t kProductIdVersion72 = 68868;
constexpr uint32_t kUnknownProductId = 0xFFFFFFFF;

// This kind's copy of "NorvaneApplets", read again by every init; -1 until the first.
constinit std::atomic<int32_t> appletNames = -1;

void readAppletNames() {
    uint32_t value = 0;
    if (vxPropGetInt("NorvaneApplets", value) == VXR_OK) appletNames = static_cast<int32_t>(value);
}

NrvCardFacts netFacts(const NrvCardFacts& old) {
    NrvCardFacts facts;
    facts.smartCardType = SmartCardType::Net;
    facts.isNet = true;
    facts.isPlusCard = false;
    facts.hasMemoryBug = true;
    facts.multiPinSupported = true;
    facts.enableGC = true;
    facts.appletSelected = true;
    facts.curveBits = 0;
    facts.perf = old.perf;
    return facts;
}

}  // namespace

VxResult nrvnet_init(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    ctx.slot.activeProtocol = kProtocolT0;
    ctx.facts = netFacts(ctx.facts);
    // This card has no secure messaging: nothing of another card's session may stay.
    smSessionEnd(ctx.sm);
    ctx.firmwareLoaded = false;
    readAppletNames();
    return log.leave(nrvnet_getVersion(ctx));
}

VxResult nrvnet_final(NrvContext& /*ctx*/) {
    LogScope log(kModule, __func__);
    return log.leave(VXR_OK);
}

VxResult nrvnet_getMarker(NrvContext& ctx, CardMarker& marker) {
    LogScope log(kModule, __func__);
    Buffer cardcf;
    const VxResult result = nrvnet_readFile(ctx, kRootDir, kCardCfName, kNetMarkerSize, cardcf);
    if (result == VXR_NOT_FOUND) {
        marker = {};
        return log.leave(VXR_OK);
    }
    VX_TRY(log, result);
    CardMarker read = {};
    (void)copyBytes(read, cardcf.view());
    marker = read;
    log.add({logBytes("marker", marker)});
    return log.leave(VXR_OK);
}

uint32_t nrvnet_getProductId(NrvContext& ctx) {
    if (nrvnet_getVersion(ctx) != VXR_OK) return kUnknownProductId;
    const AppletVersion& version = ctx.facts.appVersion;
    if (version.major == 6) return kProductIdVersion6;
    if (version.is(7, 2)) return kProductIdVersion72;
    return kUnknownProductId;
}

VxResult nrvnet_getFreeMemorySlot(NrvContext& ctx, uint32_t& bytes) {
    bytes = 0xFFFFFFFF;
    return nrvnet_getFreeMemory(ctx, bytes);
}

TokenText nrvnet_getModel(NrvContext& /*ctx*/) {
    if (appletNames == 1) return ".NET v3";
    return "Norvane .NET";
}

VxResult nrvnet_getRandom(NrvContext& /*ctx*/, MutableBytes bytes) {
    LogScope log(kModule, __func__, {logInt("size", bytes.size())});
    if (bytes.empty()) return log.leave(VXR_OK);
    return log.leave(rngGetBytes(bytes));
}
