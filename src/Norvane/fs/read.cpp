#include "Norvane/fs/read.h"

#include "Norvane/context.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/file_cache.h"
#include "Norvane/net/file_methods.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_fs";

// Selects the file and remembers what the card said of it, its absence included.
VxResult selectAndRemember(NrvContext& ctx, FileId id, FileInfo& info) {
    FileInfo selected;
    bool cardSaysMissing = false;
    const VxResult result = nrvSelectFile(ctx, id, &selected, cardSaysMissing);
    if (cardSaysMissing) nrv_cacheFileInfo(ctx, id, FileInfo{});
    VX_TRY(result);
    nrv_cacheFileInfo(ctx, id, selected);
    info = selected;
    return VXR_OK;
}

// A file that everyone may read is kept in the public cache, any other in the private one.
VxResult readNetFile(NrvContext& ctx, std::string_view dir, std::string_view name, Buffer& data) {
    LogScope log(kModule, "nrvnet_READ_BY_NAME", {logString("dir", dir), logString("file", name)});
    FileInfo info;
    VX_TRY(log, nrvnet_getFileProperties(ctx, dir, name, info));
    return log.leave(nrvnet_READ(ctx, dir, name, data, nrvnet_isReadFree(info)));
}

}  // namespace

VxResult nrv_GET_INFO(NrvContext& ctx, FileId id, FileInfo& info) {
    LogScope log(kModule, __func__, {logHex("fid", id)});
    FileInfo cached;
    if (nrv_getCachedFileInfo(ctx, id, cached)) {
        if (cached.isMissing()) return log.fail(VXR_NOT_FOUND, "Obtained from cache status of file missing");
        info = cached;
        return log.leave(VXR_OK);
    }
    return log.leave(selectAndRemember(ctx, id, info));
}

VxResult nrv_READ_EX(NrvContext& ctx, FileId id, Buffer& data, SmUse smUse) {
    LogScope log(kModule, __func__, {logHex("fid", id), logInt("tolerant", smUse == SmUse::Tolerant)});
    Buffer content;
    if (nrv_getCachedFileData(ctx, id, content)) {
        data = std::move(content);
        return log.leave(VXR_OK);
    }

    FileInfo info;
    if (nrv_getCachedFileInfo(ctx, id, info)) {
        if (info.isMissing()) return log.fail(VXR_NOT_FOUND, "Obtained from cache status of file missing");
        if (info.size == 0) {
            data.clear();
            return log.leave(VXR_OK);
        }
    }
    // Whatever the cache says, the file is selected afresh: another file may be the selected one by now.
    VX_TRY(log, selectAndRemember(ctx, id, info));
    VX_TRY(log, content.resize(info.size));
    VX_TRY(log, nrv_READ_BIN(ctx, content.bytes(), smUse));
    nrv_cacheFileData(ctx, info, content.view());
    data = std::move(content);
    return log.leave(VXR_OK);
}

VxResult nrv_readFile(NrvContext& ctx, FileId id, Buffer& data) {
    return nrv_READ_EX(ctx, id, data, SmUse::AsConfigured);
}

VxResult nrv_getInfoByName(NrvContext& ctx, std::string_view dir, std::string_view name, FileInfo& info) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name)});
    if (ctx.facts.isNet) {
        VX_TRY(log, nrv_checkDirExists(ctx, dir));
        return log.leave(nrvnet_getFileProperties(ctx, cardName(dir), cardName(name), info));
    }
    FileId id = 0;
    VX_TRY(log, nrv_FILE_NAME_TO_ID(ctx, dir, name, id));
    return log.leave(nrv_GET_INFO(ctx, id, info));
}

VxResult nrv_readByName(NrvContext& ctx, std::string_view dir, std::string_view name, Buffer& data) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name)});
    if (ctx.facts.isNet) return log.leave(readNetFile(ctx, dir, name, data));
    FileId id = 0;
    VX_TRY(log, nrv_FILE_NAME_TO_ID(ctx, dir, name, id));
    return log.leave(nrv_readFile(ctx, id, data));
}
