#include "Norvane/card/token_config.h"

#include "Norvane/card/config_files.h"
#include "Norvane/card/life_cycle.h"
#include "Norvane/card/sm_config.h"
#include "Norvane/fs/read.h"
#include "Norvane/link/applet.h"
#include "Norvane/link/card_trust.h"
#include "Norvane/link/chip.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/link/perf.h"
#include "Norvane/link/transmit.h"
#include "TOOL/base/errors.h"
#include "apdu/reader_features.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_engine";
constexpr const char* kGlobalPinEntry = "globalPin";

// Each record of the file directory, after its one-byte count.
constexpr size_t kFileDirRecordSize = 21;

// Asks for the user PIN's data object. A card that knows it has PINs of its own, and no global one.
constexpr uint8_t kUserPinObject[] = {0xA0, 0x03, 0x83, 0x01, 0x81};
constexpr uint8_t kPinObjectP2 = 0xFF;

constexpr size_t kCplcReleaseOffset = 8;

// Losing the connection to the reader leaves the card as it was, so a new one serves.
VxResult readReaderConfig(NrvContext& ctx) {
    ReaderConfig cfg;
    const VxResult result = getReaderConfigOnly(ctx, cfg);
    const bool connectionLost =
        result == VXR_COMM_ERROR && getThreadLastError() == static_cast<uint32_t>(SCARD_E_COMM_DATA_LOST);
    if (!connectionLost || ctx.driver != &kPcscDriver) return result;
    logMessage("SCARD_E_COMM_DATA_LOST received. Reconnecting");
    ctx.inCall = false;
    return nrv_resetSlot(ctx);
}

// A CC+ card from release 4.1 of its operating system on links its PINs differently.
void readCcLinkFlags(NrvContext& ctx) {
    ctx.facts.isCplc41 = false;
    CplcData cplc;
    if (!ctx.facts.isCCplus || nrv_getCPLCData(ctx, cplc) != VXR_OK) return;
    ctx.facts.isCplc41 = makeWord(cplc[kCplcReleaseOffset], cplc[kCplcReleaseOffset + 1]) >= makeWord(4, 1);
}

// Whether the user PIN is the card's global PIN, which the card's answer decides. A failure to ask is returned: a guess
// would stay among the reader's facts and send every later login of the user to the wrong PIN. Only the card's "here
// it is" and "no such object" are remembered; any other word of the card counts as "global" for as long as the card
// stays in, and an answer that ends in no status word at all is a failure to ask.
VxResult nrv_isGlobalPin(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    uint32_t global = 1;
    if (vxCacheGetU32(ctx.publicCache, kGlobalPinEntry, global) != VXR_OK) {
        Apdu apdu = nrvCommand(ctx, Ins::GetDataOdd, 0, kPinObjectP2);
        VX_TRY(log, nrvApduTransmit(ctx, Sm::Case3, apdu.add(kUserPinObject)));
        // An answer mangled on the way is no answer of the card, and so no reason for "global" either.
        if (!swIsCardWord(apdu.sw)) return log.fail(VXR_COMM_ERROR, "the answer ends in no status word");
        global = apdu.sw != Sw::Ok;
        if (apdu.sw == Sw::Ok || apdu.sw == Sw::ReferenceNotFound)
            vxCacheSetU32(ctx.publicCache, kGlobalPinEntry, global);
        log.add({logInt("*isGlobalPin", global)});
    }
    ctx.facts.globalPin = global != 0;
    return log.leave(VXR_OK);
}

// The facts that the card's answers decide, up to its key for secure messaging.
VxResult readReaderAndPinFacts(NrvContext& ctx) {
    VX_TRY(nrv_CheckCTL(ctx, ctx.facts.ctlReader));
    VX_TRY(nrv_isGlobalPin(ctx));
    return GetMaxobjlimit(ctx);
}

// A card that refuses its key has lost its session or its applet. The second time the applet is selected anew, and
// then the key must be read once more.
VxResult readCardKey(NrvContext& ctx, const LogScope& log, bool& reselected) {
    reselected = false;
    VxResult result = nrv_getEccMAKeys(ctx);
    if (result != VXR_ACCESS_DENIED) return result;
    log.message("Unexpected E_ACCESS_DENIED received. Closing SM and trying again");
    nrv_closeSM(ctx, true);
    result = nrv_getEccMAKeys(ctx);
    if (result != VXR_ACCESS_DENIED) return result;
    log.message("Still E_ACCESS_DENIED received. Forcing applet selection and trying again");
    if (nrvSelectAid(ctx) != VXR_OK) {
        log.message("Applet selection failed. Aborting.");
        return VXR_ACCESS_DENIED;
    }
    log.message("Success! Reading CTL and GlobalPin configuration again.");
    reselected = true;
    return VXR_OK;
}

VxResult readSecureMessagingFacts(NrvContext& ctx) {
    VX_TRY(nrv_chooseMutualAuthType(ctx));
    VX_TRY(nrv_checkCardKeyTrusted(ctx));
    VX_TRY(nrv_getECCFullSM(ctx));
    if (ctx.facts.isFullSM) VX_TRY(nrv_openSM(ctx));
    return VXR_OK;
}

}  // namespace

VxResult nrvLoadTokenConfig(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    NrvCardFacts& facts = ctx.facts;
    VX_TRY(log, nrv_getTalvixIdentification(ctx));
    VX_TRY(log, readReaderConfig(ctx));
    VX_TRY(log, nrv_selectApplet(ctx, true));
    VX_TRY(log, nrv_loadAppletVersion(ctx));
    readCcLinkFlags(ctx);
    if (facts.appVersion.hasFipsConfig()) VX_TRY(log, nrv_getAppletFipsConfig(ctx));
    facts.unmanagedProfile = false;
    nrv_isEepromMemTrusty(ctx);

    VX_TRY(log, readReaderAndPinFacts(ctx));
    nrv_detectThinClient(ctx);
    if (facts.smDisabled) return log.leave(VXR_OK);
    bool reselected = false;
    VX_TRY(log, readCardKey(ctx, log, reselected));
    if (reselected) {
        VX_TRY(log, readReaderAndPinFacts(ctx));
        VX_TRY(log, nrv_getEccMAKeys(ctx));
    }

    VX_TRY(log, readSecureMessagingFacts(ctx));
    VX_TRY(log, nrv_readSISSerial(ctx));
    facts.role3ConfigCreated = false;
    return log.leave(nrv_readRole3CRConfig(ctx));
}

VxResult nrv_postInitEx(NrvContext& ctx, bool force) {
    LogScope log(kModule, __func__, {logInt("force", force)});
    if (!ctx.facts.configured || force) {
        if (force) {
            nrv_forgetFullSM(ctx);
            nrv_closeSM(ctx, true);
            nrv_setSMActive(ctx, false);
        }
        VX_TRY(log, nrvLoadTokenConfig(ctx));
    }
    ctx.facts.configured = true;
    nrv_perfStart(ctx);
    nrv_refreshAppletNames();
    return log.leave(VXR_OK);
}

VxResult nrv_postInit(NrvContext& ctx) {
    return nrv_postInitEx(ctx, false);
}

VxResult GetMaxobjlimit(NrvContext& ctx) {
    FileInfo info;
    VX_TRY(nrv_GET_INFO(ctx, kFileFileDir, info));
    ctx.facts.maxObjects = info.size > 0 ? (info.size - 1) / kFileDirRecordSize : 0;
    return VXR_OK;
}
