#include "Norvane/link/chip.h"

#include "Norvane/engine_calls.h"
#include "Norvane/link/applet.h"
#include "Norvane/link/perf.h"
#include "Norvane/link/transmit.h"
#include "TOOL/base/big_endian.h"
#include "apdu/tlv.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Config";

constexpr const char* kIdentificationEntry = "Core_Id";
constexpr const char* kCplcEntry = "CPLC_DATA";
constexpr const char* kEepromTrustEntry = "isEepromMemTrusty";

constexpr uint8_t kSelectByName = 0x04;
// The card managers that may answer for the chip, tried in this order after the default one.
constexpr uint8_t kManagerAids[][8] = {
    {0xA0, 0x00, 0x00, 0x00, 0x18, 0x43, 0x4D, 0x00},
    {0xA0, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00},
};

constexpr uint8_t kIdentificationP1 = 0x01;
constexpr uint8_t kIdentificationP2 = 0x03;

constexpr TlvTag kCplcTag = 0x9F7F;
constexpr int32_t kCplcLe = 0x2D;

constexpr TlvTag kEepromTag = 0xDF35;
constexpr int32_t kShortEepromLe = 5;
constexpr int32_t kLongEepromLe = 7;

constexpr size_t kChallengeChunk = 8;
constexpr uint8_t kRandomP2 = 0x01;

VxResult selectManager(NrvContext& ctx, ByteView aid) {
    Apdu apdu = nrvCommand(ctx, Ins::Select, kSelectByName, 0);
    return nrvApduSend(ctx, Sm::Plain, apdu.add(aid));
}

VxResult askIdentification(NrvContext& ctx, ByteArray<13>& identification) {
    VX_TRY(nrvEnsureAppletSelected(ctx, true));
    // Whichever manager answers, the applet is no longer selected; these commands are the manager's, and no reason to
    // select the applet again before them.
    ctx.facts.appletSelected = false;
    const ScopedValue managerSelected(ctx.facts.selecting, true);
    VxResult result = selectManager(ctx, {});
    for (const auto& aid : kManagerAids) {
        if (result == VXR_OK) break;
        result = selectManager(ctx, aid);
    }
    VX_TRY(result);

    Apdu apdu = nrvCommand(ctx, Ins::GetData, kIdentificationP1, kIdentificationP2, kLeMax);
    VX_TRY(nrvApduSend(ctx, Sm::Plain, apdu));
    return copyBytes(identification, atMost(apdu.answer(), identification.size())) ? VXR_OK : VXR_BAD_DATA;
}

}  // namespace

VxResult nrv_getTalvixIdentification(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    ByteArray<13>& identify = ctx.facts.identify;
    if (getPerfCounterFn() == nullptr) {
        identify = {};
        return log.leave(VXR_OK);
    }
    if (vxCacheGetExact(ctx.publicCache, kIdentificationEntry, identify) != VXR_OK) {
        ByteArray<13> asked{};
        VX_TRY(log, askIdentification(ctx, asked));
        identify = asked;
        vxCacheSet(ctx.publicCache, kIdentificationEntry, identify);
    }
    log.add({logBytes("token->nrv.identify", identify)});
    return log.leave(VXR_OK);
}

VxResult nrv_getCPLCData(NrvContext& ctx, CplcData& data) {
    LogScope log(kModule, __func__);
    if (vxCacheGetExact(ctx.publicCache, kCplcEntry, data) == VXR_OK) return log.leave(VXR_OK);

    Apdu apdu = nrvCommand(ctx, Ins::GetData, highByte(kCplcTag), lowByte(kCplcTag), kCplcLe);
    VX_TRY(log, nrvApduSend(ctx, Sm::Case2, apdu));
    ByteView value;
    if (tlvFind(apdu.answer(), kCplcTag, value) != VXR_OK || value.size() != data.size()) {
        return log.leave(VXR_GENERAL);
    }
    (void)copyBytes(data, value);
    vxCacheSet(ctx.publicCache, kCplcEntry, data);
    log.add({logBytes("cplc", data)});
    return log.leave(VXR_OK);
}

void nrv_isEepromMemTrusty(NrvContext& ctx) {
    const LogScope log(kModule, __func__);
    uint32_t trusty = 0;
    if (vxCacheGetU32(ctx.publicCache, kEepromTrustEntry, trusty) != VXR_OK) {
        trusty = ctx.facts.appVersion.inSeriesFrom(4, 5);
        vxCacheSetU32(ctx.publicCache, kEepromTrustEntry, trusty);
    }
    ctx.facts.isEepromMemTrusty = trusty != 0;
    log.add({logInt("token->nrv.isEepromMemTrusty", ctx.facts.isEepromMemTrusty)});
}

VxResult nrv_getAvailableEepromMem(NrvContext& ctx, uint32_t& bytes, EepromFigure figure) {
    LogScope log(kModule, __func__);
    const size_t size = valueOf(figure);
    Apdu apdu = nrvCommand(ctx, Ins::GetData, highByte(kEepromTag), lowByte(kEepromTag),
                           figure == EepromFigure::Short ? kShortEepromLe : kLongEepromLe);
    VX_TRY(log, nrvApduSend(ctx, Sm::Case2, apdu));
    ByteView value;
    if (tlvFind(apdu.answer(), kEepromTag, value) != VXR_OK || value.size() != size) return log.leave(VXR_GENERAL);
    bytes = beToU32(value);
    log.add({logInt("*bytes", bytes)});
    return log.leave(VXR_OK);
}

VxResult nrv_getRandom(NrvContext& ctx, MutableBytes bytes) {
    LogScope log("nrv_engine", __func__, {logInt("size", bytes.size())});
    VX_TRY(log, ctx.engine->checkValidFormat(ctx));
    while (!bytes.empty()) {
        Apdu apdu = nrvCommand(ctx, Ins::GetChallenge, 0, kRandomP2, kChallengeChunk);
        VX_TRY(log, nrvApduSend(ctx, Sm::Case2, apdu));
        const ByteView chunk = atMost(apdu.answer(), bytes.size());
        if (chunk.empty()) return log.leave(CKR_DEVICE_ERROR);
        (void)copyBytes(bytes, chunk);
        bytes = bytes.subspan(chunk.size());
    }
    return log.leave(VXR_OK);
}
