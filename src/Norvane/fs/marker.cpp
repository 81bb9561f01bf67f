#include "Norvane/fs/marker.h"

#include "CRYPTO/hash.h"
#include "Norvane/context.h"
#include "Norvane/engine_calls.h"
#include "Norvane/fs/file_cache.h"
#include "Norvane/link/applet.h"
#include "Norvane/link/file_commands.h"
#include "Norvane/net/file_methods.h"
#include "Norvane/net/net_model.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_fs";

// Whether a card that cannot find the marker file has lost its applet, or been reset, since the last look.
bool appletWasLost(NrvContext& ctx) {
    Sw sw = Sw::Ok;
    const VxResult result = nrv_checkAppletEx(ctx, sw, false);
    return sw == Sw::ResetOrReselected || (result != VXR_OK && nrvIsAppletLost(sw));
}

// Reads the front of a selected file into `out`, which stays zero behind the file's end. A card that has lost its
// session or its configuration since it was selected is configured anew, once.
VxResult readFront(NrvContext& ctx, FileId id, FileInfo& info, MutableBytes out, bool& reconfigured) {
    const MutableBytes front = out.first(std::min<size_t>(info.size, out.size()));
    VxResult result = nrv_READ_BIN(ctx, front, SmUse::Tolerant);
    if (result != VXR_ACCESS_DENIED || reconfigured) return result;
    reconfigured = true;
    VX_TRY(ctx.engine->takeUpCardAnew(ctx));
    VX_TRY(nrv_SELECT_FILE_BY_ID(ctx, id, &info));
    const MutableBytes again = out.first(std::min<size_t>(info.size, out.size()));
    std::fill(out.begin(), out.end(), uint8_t{0});
    return nrv_READ_BIN(ctx, again, SmUse::AsConfigured);
}

bool hasGuidEra(const AppletVersion& applet) {
    return applet.inSeriesFrom(4, 4) || applet.major == 5;
}

VxResult getMarkerEx(NrvContext& ctx, CardMarker& marker, bool useGuid) {
    LogScope log(kModule, "nrv_getMarker_ex", {logInt("useGUID", useGuid)});
    FileInfo info;
    bool reconfigured = false;
    VxResult result = nrv_SELECT_FILE_BY_ID(ctx, kFileCardCf, &info);
    if (result == VXR_NOT_FOUND && appletWasLost(ctx)) {
        reconfigured = true;
        VX_TRY(log, ctx.engine->takeUpCardAnew(ctx));
        result = nrv_SELECT_FILE_BY_ID(ctx, kFileCardCf, &info);
    }
    if (result == VXR_NOT_FOUND) {
        marker = {};
        if (!useGuid) return log.fail(result, "Marker file not found");
        return log.leave(nrv_getMarkerFromGUID(ctx, marker));
    }
    VX_TRY(log, result);

    CardMarker read{};
    VX_TRY(log, readFront(ctx, kFileCardCf, info, read, reconfigured));
    if (useGuid) VX_TRY(log, nrv_getMarkerFromGUID(ctx, read));
    marker = read;
    log.add({logBytes("marker", marker)});
    return log.leave(VXR_OK);
}

}  // namespace

VxResult nrv_selectCardIdEF(NrvContext& ctx, FileInfo& info) {
    return nrv_SELECT_FILE_BY_ID(ctx, kFileCardGuid, &info);
}

namespace {

// Configured applets 4.0 to 4.3 are known to have no identifier file.
bool mayHaveCardIdEF(const NrvCardFacts& facts) {
    return !(facts.configured && facts.appVersion.major == 4 && facts.appVersion.minor <= 3);
}

}  // namespace

bool nrv_hasCardIdEF(NrvContext& ctx, FileInfo& info) {
    return mayHaveCardIdEF(ctx.facts) && nrv_selectCardIdEF(ctx, info) == VXR_OK;
}

VxResult nrv_getMarker(NrvContext& ctx, CardMarker& marker) {
    return getMarkerEx(ctx, marker, false);
}

VxResult nrv_getMarkerSlot(NrvContext& ctx, CardMarker& marker) {
    return getMarkerEx(ctx, marker, true);
}

VxResult nrv_getMarkerFromGUID(NrvContext& ctx, CardMarker& marker) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet) return log.leave(VXR_OK);
    const VxResult version = nrv_loadAppletVersion(ctx);
    if (isTransportFailure(version)) return log.leave(version);
    if (version != VXR_OK || !hasGuidEra(ctx.facts.appVersion)) return log.leave(VXR_OK);
    FileInfo info;
    if (!mayHaveCardIdEF(ctx.facts)) return log.leave(VXR_OK);
    // Only the card's word that the file is missing means that there is nothing to fold in: a marker made after a
    // failure would be another card's.
    const VxResult selected = nrv_selectCardIdEF(ctx, info);
    if (selected == VXR_NOT_FOUND) return log.leave(VXR_OK);
    VX_TRY(log, selected);

    ByteArray<sizeof(CardMarker)> cardId{};
    bool reconfigured = false;
    VX_TRY(log, readFront(ctx, kFileCardGuid, info, cardId, reconfigured));
    Digest digest;
    VX_TRY(log, hashOf(md5Init, {marker, cardId}, digest));
    if (!copyBytes(marker, digest.view().first(sizeof marker))) return log.leave(VXR_GENERAL);
    return log.leave(VXR_OK);
}

VxResult nrv_setMarker(NrvContext& ctx, const CardMarker& marker) {
    LogScope log(kModule, __func__, {logBytes("marker", marker)});
    // The .NET card keeps the first bytes in its own "cardcf". A write that failed is reported: the caches of every
    // process would otherwise go on with content that no longer is the card's.
    if (ctx.facts.isNet) {
        const ByteView front = ByteView(marker).first(kNetMarkerSize);
        return log.leave(nrvnet_writeFile(ctx, kRootDir, kCardCfName, front, true, true));
    }
    FileInfo info;
    VX_TRY(log, nrv_SELECT_FILE_BY_ID(ctx, kFileCardCf, &info));
    nrv_dropCachedFileData(ctx, kFileCardCf);
    const ByteView front = ByteView(marker).first(std::min<size_t>(info.size, marker.size()));
    return log.leave(nrv_WRITE_BIN(ctx, 0, front));
}
