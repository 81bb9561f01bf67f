#include "Norvane/link/applet.h"

#include "Norvane/context.h"
#include "Norvane/link/applet_version.h"
#include "Norvane/link/file_commands.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/link/transmit.h"
#include "TOOL/base/errors.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_apdu";

constexpr uint8_t kAppletId[] = {0xA0, 0x00, 0x00, 0x00, 0x18, 0x80, 0x00, 0x00, 0x00, 0x06, 0x62};
constexpr uint8_t kSelectByName = 0x04;
constexpr uint32_t kDetailAppletDeactivated = 0xFF000204;
constexpr int32_t kCheckAnswerSize = 21;

constexpr TlvTag kTagAppletVersion = 0xDF30;
constexpr TlvTag kTagAppletParams = 0xDF0A;
constexpr const char* kVersionEntry = "app_ver";
constexpr const char* kParamsEntry = "app_params";

// Bits of app_opt.
constexpr uint8_t kOptionFipsMask = 0x06;
constexpr uint8_t kOptionFipsLevel2 = 0x04;
constexpr uint8_t kOptionFipsLevel3 = 0x06;
constexpr uint8_t kOption08 = 0x08;
constexpr uint8_t kOption20 = 0x20;
constexpr uint8_t kOptionVerify20 = 0x40;

Apdu getDataCommand(const NrvContext& ctx, TlvTag tag) {
    return nrvCommand(ctx, Ins::GetData, highByte(tag), lowByte(tag), kLeMax);
}

VxResult restartSession(NrvContext& ctx, Sw& sw) {
    logMessage("SM Borken");
    nrv_setSMActive(ctx, false);
    VX_TRY(nrvSelectAid(ctx));
    VX_TRY(nrv_openSM(ctx));
    return nrv_checkApplet(ctx, sw);
}

// Selecting logs every role out, also for other processes, so it is the last resort.
VxResult checkAndRepairApplet(NrvContext& ctx, bool renew) {
    Sw sw = Sw::Ok;
    VxResult result = nrv_checkAppletEx(ctx, sw, renew);
    if (result == VXR_COMM_ERROR) {
        if (!nrvIsCardReset(result)) return result;
        logMessage("SCARD_W_RESET_CARD received. Reconnecting");
        VX_TRY(nrv_resetSlot(ctx));
        result = nrv_checkApplet(ctx, sw);
    }
    if (result == VXR_OK) return VXR_OK;
    if (sw == Sw::SecurityNotSatisfied && ctx.facts.isFullSM && ctx.sm.isOnMA) return restartSession(ctx, sw);

    const bool worthSelecting = (renew && nrvIsAppletLost(sw)) || result == VXR_COMM_ERROR;
    if (!worthSelecting) return result;
    logMessage("Reselect Applet-2");
    return nrvSelectAid(ctx) == VXR_OK ? nrv_checkApplet(ctx, sw) : result;
}

void logVersionFacts(const LogScope& log, const NrvCardFacts& facts) {
    log.add({logBytes("token->nrv.appVersion", bytesOf(facts.appVersion)),
             logBytes("token->nrv.version", bytesOf(facts.version)), logInt("token->nrv.isPlusCard", facts.isPlusCard),
             logInt("token->nrv.isMAVBug", facts.isMAVBug), logInt("token->nrv.isMobile", facts.isMobile),
             logInt("token->nrv.hasMemoryBug", facts.hasMemoryBug),
             logInt("token->nrv.isStaticProfile", facts.isStaticProfile), logInt("token->nrv.isCC", facts.isCC),
             logInt("token->nrv.isCCplus", facts.isCCplus), logInt("token->nrv.smMaxLe", facts.smMaxLe),
             logInt("token->nrv.isFIPS", facts.isFIPS), logInt("token->nrv.smartCardType", facts.smartCardType),
             logInt("token->nrv.multiPinSupported", facts.multiPinSupported),
             logInt("token->nrv.enableGC", facts.enableGC)});
}

bool hasOption(NrvContext& ctx, uint8_t option) {
    AppletParams params;
    return nrv_getAppletSpecificParams(ctx, params) == VXR_OK && (params.app_opt & option) != 0;
}

bool hasPinOptions(const AppletVersion& applet) {
    return (applet.is(4, 3) && applet.build == 6) || applet.isModernPlus();
}

}  // namespace

VxResult nrv_checkAppletEx(NrvContext& ctx, Sw& sw, bool renew) {
    LogScope log(kModule, __func__, {logInt("renew", renew)});
    const Sm mode = Sm::Case2 | Sm::NoOpen;
    Apdu apdu = nrvCommand(ctx, Ins::CheckApplet, 0, 0, kCheckAnswerSize);
    const VxResult result = nrvApduSend(ctx, renew ? mode : mode | Sm::NoRepair, apdu);
    sw = apdu.sw;
    VX_TRY(log, result);

    ByteReader in(apdu.answer());
    uint32_t rndReset = 0;
    uint32_t rndSelect = 0;
    if (!in.le32(rndReset) || !in.le32(rndSelect)) return log.leave(VXR_BAD_DATA);
    NrvCardFacts& facts = ctx.facts;
    if (rndReset != facts.rndReset || rndSelect != facts.rndSelect) {
        log.message("nrv_checkApplet - resetselect",
                    {logHex("*(uint32_t*)&apdu.buffer[0]", rndReset), logHex("*(uint32_t*)&apdu.buffer[4]", rndSelect),
                     logHex("token->nrv.rndReset", facts.rndReset), logHex("token->nrv.rndSelect", facts.rndSelect)});
        facts.rndReset = rndReset;
        facts.rndSelect = rndSelect;
        sw = Sw::ResetOrReselected;
    }
    return log.leave(VXR_OK);
}

VxResult nrv_checkApplet(NrvContext& ctx, Sw& sw) {
    return nrv_checkAppletEx(ctx, sw, true);
}

VxResult nrvSelectAid(NrvContext& ctx) {
    Apdu apdu = nrvCommand(ctx, Ins::Select, kSelectByName, 0);
    const VxResult result = nrvApduSend(ctx, Sm::Plain, apdu.add(kAppletId));
    if (apdu.sw == Sw::Deactivated) setThreadLastError(LastCode::Detail, kDetailAppletDeactivated);
    return result;
}

VxResult nrv_selectApplet(NrvContext& ctx, bool renew) {
    LogScope log(kModule, __func__, {logInt("renew", renew)});
    const ScopedValue selecting(ctx.facts.selecting, true);
    VxResult result = checkAndRepairApplet(ctx, renew);
    if (result == VXR_OK && ctx.facts.isVirtual) result = nrv_selectMF(ctx);
    ctx.facts.appletSelected = result == VXR_OK;
    return log.leave(result);
}

VxResult nrvEnsureAppletSelected(NrvContext& ctx, bool renew) {
    const NrvCardFacts& facts = ctx.facts;
    return facts.isNet || facts.appletSelected || facts.selecting ? VXR_OK : nrv_selectApplet(ctx, renew);
}

bool nrvIsAppletLost(Sw sw) {
    return sw == Sw::InsNotSupported || sw == Sw::ClaNotSupported || sw == Sw::NoDiagnosis ||
           sw == Sw::ChannelNotSupported || sw == Sw::SmNotSupported || sw == Sw::AppletSelectionFailed ||
           sw == Sw::WrongParameters;
}

VxResult nrv_loadAppletVersion(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    Buffer cached;
    if (vxCacheGet(ctx.publicCache, kVersionEntry, cached) != VXR_OK || !nrvApplyAppletVersion(cached, ctx.facts)) {
        Apdu apdu = getDataCommand(ctx, kTagAppletVersion);
        VX_TRY(log, nrvApduSend(ctx, Sm::Case2, apdu));
        if (!nrvApplyAppletVersion(apdu.answer(), ctx.facts)) return log.leave(VXR_BAD_DATA);
        vxCacheSet(ctx.publicCache, kVersionEntry, apdu.answer());
    }
    logVersionFacts(log, ctx.facts);
    return log.leave(VXR_OK);
}

VxResult nrv_getAppletSpecificParams(NrvContext& ctx, AppletParams& params) {
    LogScope log(kModule, __func__);
    ByteArray<sizeof params> value{};
    if (vxCacheGetExact(ctx.publicCache, kParamsEntry, value) != VXR_OK) {
        Apdu apdu = getDataCommand(ctx, kTagAppletParams);
        VX_TRY(log, nrvApduSend(ctx, Sm::Case3, apdu));
        size_t length = 0;
        VX_TRY(log, tlvGetValue(apdu.answer(), kTagAppletParams, value, length));
        // A short value would pass for options that are all off.
        if (length != value.size()) return log.leave(VXR_BAD_DATA);
        vxCacheSet(ctx.publicCache, kParamsEntry, value);
    }
    params = {value[0], value[1], value[2], value[3], value[4], value[5]};
    log.message(
        "load applet application params",
        {logHex("appParams->auth_key_type", params.auth_key_type),
         logHex("appParams->auth_ratification_count", params.auth_ratification_count),
         logHex("appParams->max_ELC_AUT", params.max_ELC_AUT), logHex("appParams->max_KENC_KMAC", params.max_KENC_KMAC),
         logHex("appParams->max_RSA_ECC", params.max_RSA_ECC), logHex("appParams->app_opt", params.app_opt)});
    return log.leave(VXR_OK);
}

VxResult nrv_getAppletFipsConfig(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    AppletParams params;
    VX_TRY(log, nrv_getAppletSpecificParams(ctx, params));

    NrvCardFacts& facts = ctx.facts;
    uint8_t& level = facts.identify.back();
    const int option = params.app_opt & kOptionFipsMask;
    if (facts.isVirtual) {
        level = 0;
    } else if (option == kOptionFipsLevel2 || option == kOptionFipsLevel3) {
        facts.isFIPS = true;
        level = option == kOptionFipsLevel2 ? 2 : 3;
    }
    log.add({logInt("token->nrv.isFIPS", facts.isFIPS), logInt("token->nrv.identify[12]", level)});
    return log.leave(VXR_OK);
}

bool nrvAppOptVerify20(NrvContext& ctx) {
    return hasPinOptions(ctx.facts.appVersion) && hasOption(ctx, kOptionVerify20);
}

bool nrvAppletHasFlag08(NrvContext& ctx) {
    return hasPinOptions(ctx.facts.appVersion) && hasOption(ctx, kOption08);
}

bool nrvAppletHasFlag20(NrvContext& ctx) {
    return ctx.facts.appVersion.inSeriesFrom(4, 5) && hasOption(ctx, kOption20);
}
