/*
 * Answers questions about the whole card, mostly from the facts already held in the context. Two
 * of them go to the card: write protection reads the properties record, and the update question
 * runs an applet check. The write-protection and hash answers also depend on whether the running
 * process is the certification tool.
 */
#include "Norvane/md/card_status.h"

#include "Norvane/card/card_props.h"
#include "Norvane/link/applet.h"
#include "log/log.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_md";

// What a file-system card serves is fixed by this library, not by its applet.
constexpr uint32_t kFileSystemCardVersion = 7;

constexpr uint32_t kAlgSha1 = 0x8004;
constexpr uint32_t kAlgSha256 = 0x800C;
constexpr uint32_t kAlgSha512 = 0x800E;
constexpr uint8_t kFirstMinorWithoutSha1 = 5;

bool isShaFamily(uint32_t algId) {
    // The range takes in 0x800D as well, which lies between the two named ends; 0x8003 falls
    // outside both tests.
    return algId == kAlgSha1 || (algId >= kAlgSha256 && algId <= kAlgSha512);
}

}  // namespace

uint32_t nrv_md_getVersion(NrvContext& ctx) {
    const uint32_t version = ctx.facts.isNet ? ctx.facts.version.major : kFileSystemCardVersion;
    logMessage("nrv_md_getVersion", {logInt("*version", version)});
    return version;
}

VxResult nrv_md_isTokenReadOnly(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    // The certification tool must not change a card whose PUK or administrator unblocks its PINs.
    if (isCertTestProcess() && ctx.facts.sis != SisState::None) return log.leave(CKR_TOKEN_WRITE_PROTECTED);
    CardPropertiesRecord record;
    // A record that cannot be read gives its own error, so the caller must not take every failure
    // for write protection.
    VX_TRY(log, nrv_readCardProps(ctx, record));
    return log.leave(record.readOnly != 0 ? CKR_TOKEN_WRITE_PROTECTED : VXR_OK);
}

bool nrv_md_needUpdateTransaction(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet) return false;
    Sw sw = Sw::None;
    // A check that fails counts as a need, just like a status word other than Ok: in doubt the
    // caller refreshes.
    const bool needed = nrv_checkAppletEx(ctx, sw, false) != VXR_OK || sw != Sw::Ok;
    log.add({logInt("*need", needed)});
    return needed;
}

bool nrv_md_supportAlgId(NrvContext& ctx, uint32_t algId) {
    bool supported = true;
    // An id of 0 is let through even for the tool.
    if (isCertTestProcess() && algId != 0 && !isShaFamily(algId)) supported = false;
    if (algId == kAlgSha1 && ctx.facts.isPlusCard && ctx.facts.isFipsLevel3() &&
        ctx.facts.appVersion.minor >= kFirstMinorWithoutSha1) {
        supported = false;
    }
    logMessage("nrv_md_supportAlgId", {logHex("algId", algId), logInt("*support", supported)});
    return supported;
}
