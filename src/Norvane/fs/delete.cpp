#include "Norvane/fs/delete.h"

#include "Norvane/context.h"
#include "Norvane/engine_calls.h"
#include "Norvane/file_info.h"
#include "Norvane/fs/access.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/file_cache.h"
#include "Norvane/net/file_methods.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_fs";

// Some cards keep several files under one id, and a card that does not let go must not keep us here.
constexpr size_t kMostDeletions = 20;

}  // namespace

VxResult nrv_eraseFileId(NrvContext& ctx, FileId id) {
    for (size_t deletions = 0; deletions < kMostDeletions; ++deletions) {
        VxResult result = nrv_SELECT_FILE_BY_ID(ctx, id);
        if (result == VXR_OK) result = nrv_DELETE_BIN(ctx);
        if (result == VXR_NOT_FOUND) return VXR_OK;
        VX_TRY(result);
    }
    if (nrv_SELECT_FILE_BY_ID(ctx, id) == VXR_NOT_FOUND) return VXR_OK;
    logMessage("Once more card delete file behavior");
    return VXR_FAILED;
}

VxResult nrv_DELETE_EF(NrvContext& ctx, FileId id) {
    LogScope log(kModule, __func__, {logHex("fid", id)});
    const ScopeExit dropData([&] { nrv_dropCachedFileData(ctx, id); });
    FileInfo info;
    bool cardSaysMissing = false;
    const VxResult selected = nrvSelectFile(ctx, id, &info, cardSaysMissing);
    if (cardSaysMissing) nrv_cacheFileInfo(ctx, id, FileInfo{});
    VX_TRY(log, selected);
    if (!nrv_isDeleteAllowed(ctx, info)) {
        log.error("Erase operation doesn't permitted");
        return log.leave(VXR_BAD_STATE);
    }
    // Until the card has answered, nobody knows what is left of the file.
    nrv_dropCachedFile(ctx, id);
    VX_TRY(log, nrv_eraseFileId(ctx, id));
    if (ctx.engine->updateFreeSpace(ctx, -(int64_t{info.size} + kFileOverhead)) != VXR_OK) {
        log.message("Failed to update free size on token");
    }
    nrv_cacheFileInfo(ctx, id, FileInfo{});
    return log.leave(VXR_OK);
}

VxResult nrv_DELETE(NrvContext& ctx, std::string_view dir, std::string_view name) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name)});
    VX_TRY(log, nrv_checkCardWritable(ctx));
    VX_TRY(log, nrv_checkFileWritable(ctx, dir, name));
    DirDir dirs;
    VX_TRY(log, nrv_readDirDir(ctx, dirs));
    if (!cardName(dir).empty() && !nrv_findDirIndex(dirs, dir)) {
        return log.fail(VXR_NOT_FOUND, "Missing parent directory");
    }
    FileDir files;
    VX_TRY(log, nrv_readFileDir(ctx, dir, files));
    const std::optional<size_t> index = nrv_findEF(files, dir, name);
    if (!index) return log.fail(VXR_NOT_FOUND, "File doesn't exist");
    if (ctx.facts.isNet) return log.leave(nrvnet_deleteFile(ctx, dir, name));

    if (const VxResult result = nrv_DELETE_EF(ctx, files[*index].id); result != VXR_NOT_FOUND) VX_TRY(log, result);
    // The later records move down one place.
    FileDir kept;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i != *index) (void)kept.push(files[i]);
    }
    return log.leave(nrv_writeFileDir(ctx, kept));
}
