#include "Norvane/fs/directory.h"

#include "Norvane/context.h"
#include "Norvane/fs/read.h"
#include "TOOL/windows/minidriver.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_fs";

}  // namespace

VxResult nrv_readDirDir(NrvContext& ctx, DirDir& dirs) {
    LogScope log(kModule, __func__);
    // TODO(#8): the .NET card's directories.
    if (ctx.facts.isNet) return log.leave(VXR_NOT_SUPPORTED);
    Buffer content;
    VX_TRY(log, nrv_readFile(ctx, kFileDirDir, content));
    if (!decodeDirDir(content.view(), dirs)) return log.fail(VXR_BAD_DATA, "Invalid directory list");
    return log.leave(VXR_OK);
}

VxResult nrv_readFileDir(NrvContext& ctx, std::string_view dir, FileDir& files) {
    LogScope log(kModule, __func__, {logString("dir", dir)});
    // TODO(#8): the .NET card's files.
    if (ctx.facts.isNet) return log.leave(VXR_NOT_SUPPORTED);
    Buffer content;
    VX_TRY(log, nrv_readFile(ctx, kFileFileDir, content));
    if (!decodeFileDir(content.view(), files)) return log.fail(VXR_BAD_DATA, "Invalid file list");
    return log.leave(VXR_OK);
}

VxResult nrv_checkDirExists(NrvContext& ctx, std::string_view dir) {
    if (cardName(dir).empty()) return VXR_OK;
    DirDir dirs;
    VX_TRY(nrv_readDirDir(ctx, dirs));
    return nrv_findDirIndex(dirs, dir) ? VXR_OK : SCARD_E_DIR_NOT_FOUND;
}

VxResult nrv_FILE_NAME_TO_ID(NrvContext& ctx, std::string_view dir, std::string_view name, FileId& id) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name)});
    FileDir files;
    VX_TRY(log, nrv_readFileDir(ctx, dir, files));
    const std::optional<size_t> index = nrv_findEF(files, dir, name);
    if (!index) return log.leave(VXR_NOT_FOUND);
    id = files[*index].id;
    log.message("Found file", {logInt("index", *index), logHex("id", id)});
    return log.leave(VXR_OK);
}
