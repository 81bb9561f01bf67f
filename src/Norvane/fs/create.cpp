#include "Norvane/fs/create.h"

#include "Norvane/context.h"
#include "Norvane/engine_calls.h"
#include "Norvane/fs/access.h"
#include "Norvane/fs/delete.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/file_cache.h"
#include "Norvane/link/card_files.h"
#include "Norvane/net/file_methods.h"
#include "TOOL/base/strings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_fs";

constexpr uint16_t kPinLinkFileSize = 346;

// What the file directory says of the file, and what the card has under that id.
struct Existing {
    size_t index = 0;
    FileId id = 0;
    bool recordOnly = false;  // the file is there, and only its record is wrong
    uint16_t recordedSize = 0;
};

// A record without its file is mended by making the file anew under the recorded id.
VxResult checkExisting(NrvContext& ctx, FileDir& files, size_t index, Existing& existing) {
    const FileDirRecord& record = files[index];
    existing = {.index = index, .id = record.id, .recordedSize = record.size};
    logMessage("FileDir entry already exist", {logInt("fileIndex", index)});
    FileInfo info;
    const VxResult selected = nrv_SELECT_FILE_BY_ID(ctx, record.id, &info);
    if (selected == VXR_NOT_FOUND) return VXR_OK;
    VX_TRY(selected);
    if (info.size == record.size) return VXR_EXISTS;
    logMessage("FileDir entry has wrong size", {logInt("occupied_size", record.size), logInt("ef_size", info.size)});
    files[index].size = info.size;
    existing.recordOnly = true;
    return VXR_OK;
}

// The id of "cardid", "cardcf" or "cardapps" in the root, or of "cmapfile" in "mscp", spelt exactly so; else 0. The
// same name elsewhere is an ordinary file's.
FileId nrvWellKnownFileId(std::string_view dir, std::string_view name) {
    if (dir.empty() && name == "cardid") return kFileCardId;
    if (dir.empty() && name == "cardcf") return kFileCardCf;
    if (dir.empty() && name == "cardapps") return kFileCardApps;
    if (dir == "mscp" && name == "cmapfile") return kFileCmapFile;
    return 0;
}

// kFileRole3Config for the file "mc1" of type 8 in the directory "data", whatever their case; else 0.
FileId nrvIsMc1Data(std::string_view dir, std::string_view file, uint32_t type) {
    constexpr uint32_t kMc1Type = 8;
    return type == kMc1Type && equalsIgnoreCase(dir, "data") && equalsIgnoreCase(file, "mc1") ? kFileRole3Config : 0;
}

VxResult newFileId(NrvContext& ctx, const NewFile& file, const FileDir& files, FileId& id) {
    id = nrvWellKnownFileId(file.dir, file.name);
    if (id == 0) id = nrvIsMc1Data(file.dir, file.name, valueOf(file.access));
    if (id == 0) VX_TRY(nrv_findFreeEFID(ctx, files, id));
    return VXR_OK;
}

VxResult createOnCard(NrvContext& ctx, const FileInfo& info, const FileDir& saved) {
    VX_TRY(nrv_selectMF(ctx));
    VX_TRY(nrv_eraseFileId(ctx, info.id));
    VX_TRY(nrv_selectMF(ctx));
    const VxResult created = nrv_CREATE_EF_BIN(ctx, info);
    // The record was written first; without its file it goes again.
    if (created != VXR_OK) (void)nrv_writeFileDir(ctx, saved);
    return created;
}

// The record goes to the file directory first; a creation that fails after it is mended by the next one.
VxResult recordAndCreate(NrvContext& ctx, const NewFile& file, FileDir& files, const FileDir& saved,
                         const Existing& existing, const std::optional<size_t>& index, const FileInfo& info) {
    const FileDirRecord record = {.id = info.id,
                                  .size = existing.recordOnly ? files[*index].size : info.size,
                                  .name = cardName(file.name),
                                  .dir = cardName(file.dir),
                                  .access = file.access};
    if (index) {
        files[*index] = record;
    } else if (!files.push(record)) {
        return VXR_CARD_FULL;
    }
    VX_TRY(nrv_writeFileDir(ctx, files));
    if (existing.recordOnly) return VXR_OK;
    return createOnCard(ctx, info, saved);
}

// A record that was there already had its file's overhead taken: a file made anew under it takes only the difference
// of the sizes.
VxResult takeFreeSpace(NrvContext& ctx, const Existing& existing, const FileInfo& info) {
    if (existing.recordOnly) return VXR_OK;
    const int64_t recorded = existing.recordedSize;
    const int64_t taken = (recorded != 0 ? int64_t{info.size} : int64_t{info.size} + kFileOverhead) - recorded;
    return ctx.engine->updateFreeSpace(ctx, taken);
}

VxResult createMdFile(NrvContext& ctx, const NewFile& file, FileId* id) {
    LogScope log(kModule, "nrvmd_CREATE_EF",
                 {logString("dir", file.dir), logString("file", file.name), logInt("size", file.size),
                  logInt("access", file.access)});
    if (file.size > UINT16_MAX) return log.leave(VXR_BAD_ARGUMENT);
    VX_TRY(log, nrv_checkCardWritable(ctx));
    VX_TRY(log, nrv_checkFileWritable(ctx, file.dir, file.name));
    DirDir dirs;
    VX_TRY(log, nrv_readDirDir(ctx, dirs));
    FileDir files;
    VX_TRY(log, nrv_readFileDir(ctx, file.dir, files));
    const FileDir saved = files;

    const std::optional<size_t> parent = nrv_findDirIndex(dirs, file.dir);
    if (!cardName(file.dir).empty() && !parent) return log.fail(VXR_GENERAL, "Missing parent directory");
    if (nrv_findDirIndex(dirs, file.name)) return log.fail(VXR_EXISTS, "Exist directory with file name");

    Existing existing;
    const std::optional<size_t> index = nrv_findEF(files, file.dir, file.name);
    if (index) {
        const VxResult result = checkExisting(ctx, files, *index, existing);
        if (id) *id = existing.id;
        VX_TRY(log, result);
    }
    if (parent && dirs[*parent].access == DirAccessKind::Admin && !ctx.login.adminLoggedIn) {
        return log.fail(VXR_ACCESS_DENIED, "access denied no admin login");
    }

    FileInfo info{.type = kTransparentFile, .size = static_cast<uint16_t>(file.size), .status = kFileOperational};
    if (index) {
        info.id = existing.id;
    } else {
        VX_TRY(log, newFileId(ctx, file, files, info.id));
    }
    VX_TRY(log, nrv_buildFileAC(ctx, file.access, info));
    VX_TRY(log, recordAndCreate(ctx, file, files, saved, existing, index, info));
    if (info.id == kFileRole3Config && file.access == FileAccessKind::Permanent) ctx.facts.role3ConfigCreated = true;
    nrv_dropCachedFile(ctx, info.id);
    VX_TRY(log, takeFreeSpace(ctx, existing, info));
    log.add({logHex("EFID", info.id)});
    if (id) *id = info.id;
    return log.leave(VXR_OK);
}

// The .NET card answers for a name that it has never written with empty properties of these access bytes.
bool isNetFileInUse(const FileInfo& info) {
    constexpr NetAccessBytes kNeverWritten = {0x00, 0x00, 0x2C};
    return info.size != 0 || info.netAccess != kNeverWritten;
}

VxResult nrvnet_CREATE_EF(NrvContext& ctx, const NewFile& file) {
    LogScope log(kModule, __func__, {logString("dir", file.dir), logString("file", file.name)});
    VX_TRY(log, nrv_checkCardWritable(ctx));
    DirDir dirs;
    const VxResult listed = nrvnet_readDirDir(ctx, dirs);
    if (listed != VXR_OK && listed != VXR_NOT_FOUND) return log.leave(listed);
    if (nrv_findDirIndex(dirs, file.name)) return log.fail(VXR_EXISTS, "Exist directory with file name");
    FileInfo info;
    const VxResult found = nrvnet_getFileProperties(ctx, file.dir, file.name, info);
    if (found != VXR_OK && found != VXR_NOT_FOUND) return log.leave(found);
    if (found == VXR_OK && isNetFileInUse(info)) return log.leave(VXR_EXISTS);
    // A file that the card lists but has never written is there to be written, as one made now would be.
    VX_TRY(log, nrvnet_createFileEx(ctx, file));
    return log.leave(VXR_OK);
}

}  // namespace

VxResult nrv_createEF(NrvContext& ctx, const NewFile& file, FileId* id) {
    if (ctx.facts.isNet) return nrvnet_CREATE_EF(ctx, file);
    return createMdFile(ctx, file, id);
}

VxResult nrvnet_createFileEx(NrvContext& ctx, const NewFile& file, bool* existed) {
    LogScope log(kModule, __func__, {logString("dir", file.dir), logString("file", file.name)});
    // A kind that the .NET card cannot give a file is the caller's to change, not a failure of the card.
    const std::optional<NetAccessBytes> access = netAccessBytesOf(file.access);
    if (!access) return log.leave(CKR_ARGUMENTS_BAD);
    FileDir files;
    VX_TRY(log, nrvnet_getFiles(ctx, file.dir, files));
    // The whole name must match: a longer name that begins with it is another file.
    const bool listed = nrv_findEF(files, file.dir, file.name).has_value();
    if (existed) *existed = listed;
    if (listed) return log.leave(VXR_OK);
    return log.leave(nrvnet_createFile(ctx, file.dir, file.name, *access, file.size));
}

VxResult nrv_CREATE_EF_BY_ID(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    const VxResult present = nrv_SELECT_FILE_BY_ID(ctx, kFilePinLinks);
    if (present == VXR_OK) return log.leave(VXR_EXISTS);
    if (present != VXR_NOT_FOUND) return log.leave(present);
    FileInfo info{.type = kTransparentFile, .id = kFilePinLinks, .size = kPinLinkFileSize, .status = kFileOperational};
    VX_TRY(log, nrv_buildFileAC(ctx, FileAccessKind::EveryoneReadUserWrite, info));
    VX_TRY(log, nrv_selectMF(ctx));
    VX_TRY(log, nrv_CREATE_EF_BIN(ctx, info));
    Buffer zeros;
    VX_TRY(log, zeros.resize(kPinLinkFileSize));
    nrv_cacheFileData(ctx, info, zeros.view());
    nrv_cacheFileInfo(ctx, kFilePinLinks, info);
    VX_TRY(log, ctx.engine->updateFreeSpace(ctx, kPinLinkFileSize + kFileOverhead));
    log.add({logHex("EFID", kFilePinLinks)});
    return log.leave(VXR_OK);
}
