#include "Norvane/fs/directory.h"

#include "Norvane/context.h"
#include "Norvane/fs/file_cache.h"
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

VxResult nrv_updateFileRec(NrvContext& ctx, FileId id, uint16_t size) {
    LogScope log(kModule, __func__, {logHex("fid", id), logInt("size", size)});
    FileInfo info;
    VX_TRY(log, nrv_GET_INFO(ctx, kFileFileDir, info));
    Buffer stored;
    VX_TRY(log, nrv_readFile(ctx, kFileFileDir, stored));
    FileDir files;
    if (!decodeFileDir(stored.view(), files)) return log.fail(VXR_BAD_DATA, "Invalid file list");
    const auto record = std::ranges::find(files, id, &FileDirRecord::id);
    if (record == files.end()) return log.leave(VXR_NOT_FOUND);
    record->size = size;

    // Only the record's own bytes go to the card.
    Buffer encoded;
    VX_TRY(log, encoded.resize(stored.size()));
    if (!encodeFileDir(files, encoded.bytes())) return log.leave(VXR_BAD_DATA);
    const size_t offset = 1 + static_cast<size_t>(record - files.begin()) * kFileDirRecordSize;
    const ByteView recordBytes = encoded.view().subspan(offset, kFileDirRecordSize);
    VX_TRY(log, nrv_SELECT_FILE_BY_ID(ctx, kFileFileDir));
    if (const VxResult result = nrv_WRITE_BIN(ctx, offset, recordBytes); result != VXR_OK) {
        nrv_dropCachedFileData(ctx, kFileFileDir);
        return log.leave(result);
    }
    (void)copyBytes(stored.bytes().subspan(offset), recordBytes);
    nrv_cacheFileData(ctx, info, stored.view());
    return log.leave(VXR_OK);
}
