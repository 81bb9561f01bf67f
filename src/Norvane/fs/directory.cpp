#include "Norvane/fs/directory.h"

#include "Norvane/context.h"
#include "Norvane/fs/access.h"
#include "Norvane/fs/file_cache.h"
#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "Norvane/net/file_methods.h"
#include "log/log.h"
#include "windows/minidriver.h"

namespace {

constexpr const char* kModule = "nrv_fs";

}  // namespace

VxResult nrv_readDirDir(NrvContext& ctx, DirDir& dirs) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet) return log.leave(nrvnet_readDirDir(ctx, dirs));
    Buffer content;
    VX_TRY(log, nrv_readFile(ctx, kFileDirDir, content));
    if (!decodeDirDir(content.view(), dirs)) return log.fail(VXR_BAD_DATA, "Invalid directory list");
    return log.leave(VXR_OK);
}

VxResult nrv_readFileDir(NrvContext& ctx, std::string_view dir, FileDir& files) {
    LogScope log(kModule, __func__, {logString("dir", dir)});
    if (ctx.facts.isNet) return log.leave(nrvnet_getFiles(ctx, dir, files));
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

namespace {

// The catalogues are written whole, in the size that their files have.
template <typename List>
VxResult writeCatalogue(NrvContext& ctx, FileId id, const List& list, bool (*encode)(const List&, MutableBytes)) {
    FileInfo info;
    VX_TRY(nrv_GET_INFO(ctx, id, info));
    Buffer encoded;
    VX_TRY(encoded.resize(info.size));
    if (!encode(list, encoded.bytes())) return VXR_CARD_FULL;
    return nrvmd_WRITE(ctx, id, encoded.view());
}

}  // namespace

VxResult nrv_writeFileDir(NrvContext& ctx, const FileDir& files) {
    LogScope log(kModule, __func__, {logInt("count", files.size())});
    return log.leave(writeCatalogue(ctx, kFileFileDir, files, encodeFileDir));
}

VxResult nrv_writeDirDir(NrvContext& ctx, const DirDir& dirs) {
    LogScope log(kModule, __func__, {logInt("count", dirs.size())});
    return log.leave(writeCatalogue(ctx, kFileDirDir, dirs, encodeDirDir));
}

VxResult nrv_findFreeEFID(NrvContext& ctx, const FileDir& files, FileId& id) {
    constexpr size_t kFirstFree = 5;
    FileInfo info;
    VX_TRY(nrv_GET_INFO(ctx, kFileFileDir, info));
    const size_t limit = std::min<size_t>(info.size > 0 ? (info.size - 1) / kFileDirRecordSize : 0, UINT8_MAX);
    std::array<bool, UINT8_MAX + 1> used{};
    for (const FileDirRecord& record : files) used[lowByte(record.id)] = true;
    for (size_t n = kFirstFree; n <= limit; ++n) {
        if (used[n]) continue;
        id = static_cast<FileId>(0x0200 | n);
        return VXR_OK;
    }
    return VXR_NOT_FOUND;
}

namespace {

VxResult findNetDir(NrvContext& ctx, std::string_view dir, bool& found) {
    DirDir dirs;
    const VxResult listed = nrvnet_readDirDir(ctx, dirs);
    if (listed != VXR_OK && listed != VXR_NOT_FOUND) return listed;
    found = nrv_findDirIndex(dirs, dir).has_value();
    return VXR_OK;
}

// The card refuses to make a directory that another program made in the meantime, in the same words as it refuses a
// caller who may not make one: the listing, read anew after a refusal, tells the two apart.
VxResult nrvnet_CREATE_DF(NrvContext& ctx, std::string_view dir, DirAccessKind access) {
    const std::optional<NetAccessBytes> bytes = netAccessBytesOf(access);
    if (!bytes) return CKR_GENERAL_ERROR;
    bool found = false;
    VX_TRY(findNetDir(ctx, dir, found));
    if (found) return VXR_OK;
    const VxResult made = nrvnet_createDirectory(ctx, dir, *bytes);
    if (made != VXR_ACCESS_DENIED) return made;
    VX_TRY(findNetDir(ctx, dir, found));
    return found ? VXR_OK : made;
}

}  // namespace

VxResult nrv_createDir(NrvContext& ctx, std::string_view dir, DirAccessKind access) {
    LogScope log(kModule, __func__, {logString("dir", dir), logInt("access", access)});
    VX_TRY(log, nrv_checkCardWritable(ctx));
    if (ctx.facts.isNet) return log.leave(nrvnet_CREATE_DF(ctx, dir, access));
    DirDir dirs;
    VX_TRY(log, nrv_readDirDir(ctx, dirs));
    if (nrv_findDirIndex(dirs, dir)) return log.leave(VXR_OK);
    if (!dirs.push({.name = cardName(dir), .access = access})) return log.leave(VXR_CARD_FULL);
    return log.leave(nrv_writeDirDir(ctx, dirs));
}

VxResult nrv_deleteDir(NrvContext& ctx, std::string_view dir) {
    LogScope log(kModule, __func__, {logString("dir", dir)});
    VX_TRY(log, nrv_checkCardWritable(ctx));
    if (ctx.facts.isNet) return log.leave(nrvnet_deleteDirectory(ctx, dir));
    DirDir dirs;
    VX_TRY(log, nrv_readDirDir(ctx, dirs));
    const std::optional<size_t> index = nrv_findDirIndex(dirs, dir);
    if (!index) return log.leave(SCARD_E_DIR_NOT_FOUND);
    if (dirs[*index].access == DirAccessKind::Admin && !ctx.login.adminLoggedIn) {
        return log.leave(SCARD_W_SECURITY_VIOLATION);
    }
    FileDir files;
    VX_TRY(log, nrv_readFileDir(ctx, dir, files));
    const CardName name = cardName(dir);
    if (std::ranges::any_of(files, [&](const FileDirRecord& record) { return record.dir == name; })) {
        return log.leave(VXR_DIR_NOT_EMPTY);
    }
    // The last record takes the place of the deleted one.
    DirDir kept;
    for (size_t i = 0; i + 1 < dirs.size(); ++i) (void)kept.push(i == *index ? dirs[dirs.size() - 1] : dirs[i]);
    return log.leave(nrv_writeDirDir(ctx, kept));
}
