#include "Norvane/fs/write.h"

#include "Norvane/context.h"
#include "Norvane/engine_calls.h"
#include "Norvane/fs/access.h"
#include "Norvane/fs/delete.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/file_cache.h"
#include "Norvane/fs/read.h"
#include "Norvane/link/card_files.h"
#include "Norvane/net/file_methods.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_fs";

// A file that grows must leave the card this much room besides.
constexpr size_t kGrowthReserve = 1024;

// Makes the file anew with another size and the same conditions. Its content is lost.
VxResult resizeFile(NrvContext& ctx, FileId id, uint16_t size) {
    LogScope log(kModule, "nrv_RESIZE_EF", {logHex("fid", id), logInt("size", size)});
    FileInfo info;
    VX_TRY(log, nrv_SELECT_FILE_BY_ID(ctx, id, &info));
    if (!nrv_isDeleteAllowed(ctx, info)) {
        log.error("Erase operation doesn't permitted");
        return log.leave(VXR_BAD_STATE);
    }
    nrv_dropCachedFile(ctx, id);
    VX_TRY(log, nrv_eraseFileId(ctx, id));
    VX_TRY(log, nrv_selectMF(ctx));
    FileInfo resized = info;
    resized.size = size;
    VX_TRY(log, nrv_CREATE_EF_BIN(ctx, resized));
    VX_TRY(log, nrv_updateFileRec(ctx, id, size));
    VX_TRY(log, ctx.engine->updateFreeSpace(ctx, int64_t{size} - info.size));
    return log.leave(nrv_selectMF(ctx));
}

// The span of `data` that differs from the cached copy of the file; empty when nothing does.
ByteView changedSpan(NrvContext& ctx, const FileInfo& info, ByteView data, size_t& offset) {
    offset = 0;
    Buffer cached;
    if (!nrv_getCachedFileData(ctx, info.id, cached)) return data;
    if (cached.size() != data.size()) {
        logMessage("Cached data size invalid", {logInt("cachedSize", cached.size()), logInt("fInfo.size", info.size)});
        nrv_dropCachedFileData(ctx, info.id);
        return data;
    }
    size_t first = 0;
    while (first < data.size() && data[first] == cached[first]) ++first;
    if (first == data.size()) return {};
    size_t last = data.size();
    while (data[last - 1] == cached[last - 1]) --last;
    offset = first;
    return data.subspan(first, last - first);
}

VxResult writeSpan(NrvContext& ctx, FileId id, size_t offset, ByteView span, ByteView data) {
    FileInfo info;
    VX_TRY(nrv_SELECT_FILE_BY_ID(ctx, id, &info));
    VX_TRY(nrv_WRITE_BIN(ctx, offset, span));
    nrv_cacheFileInfo(ctx, id, info);
    nrv_cacheFileData(ctx, info, data);
    return VXR_OK;
}

}  // namespace

VxResult nrvmd_WRITE(NrvContext& ctx, FileId id, ByteView data) {
    LogScope log(kModule, __func__, {logHex("fid", id), logInt("size", data.size())});
    if (data.size() > UINT16_MAX) return log.leave(VXR_BAD_ARGUMENT);
    FileInfo info;
    VX_TRY(log, nrv_GET_INFO(ctx, id, info));

    size_t offset = 0;
    ByteView span = data;
    if (data.size() == info.size) {
        span = changedSpan(ctx, info, data, offset);
        if (span.empty()) return log.leave(VXR_OK);
    } else {
        log.message("File need resize", {logInt("fInfo.size", info.size), logInt("dataSize", data.size())});
        if (data.size() > info.size) {
            VX_TRY(log, ctx.engine->checkFreeSpace(ctx, data.size() - info.size + kGrowthReserve));
        }
        if (const VxResult result = resizeFile(ctx, id, static_cast<uint16_t>(data.size())); result != VXR_OK) {
            nrv_dropCachedFile(ctx, id);
            return log.leave(result);
        }
    }
    const VxResult result = writeSpan(ctx, id, offset, span, data);
    if (result != VXR_OK) nrv_dropCachedFile(ctx, id);
    return log.leave(result);
}

VxResult nrv_write(NrvContext& ctx, const FileRef& file, ByteView data) {
    if (!ctx.facts.isNet) return nrvmd_WRITE(ctx, file.id, data);
    FileInfo info;
    VX_TRY(nrvnet_getFileProperties(ctx, file.dir, file.name, info));
    return nrvnet_writeFile(ctx, file.dir, file.name, data, nrvnet_isReadFree(info), true);
}

namespace {

constexpr size_t kCardGuidSize = 16;
constexpr uint8_t kGuidFill = 0xFF;

bool isContainerMap(std::string_view dir, std::string_view name) {
    return dir == kMscpDir && name == kCmapFileName;
}

}  // namespace

VxResult nrv_WRITE_BY_NAME(NrvContext& ctx, std::string_view dir, std::string_view name, ByteView data) {
    LogScope log(kModule, __func__, {logString("dir", dir), logString("file", name), logInt("size", data.size())});
    VX_TRY(log, nrv_checkFileWritable(ctx, dir, name));
    Buffer content;
    VX_TRY(log, content.assign(data));
    if (isContainerMap(dir, name)) VX_TRY(log, ctx.engine->checkContainerMapWrite(ctx, content.bytes()));
    FileId id = 0;
    VX_TRY(log, nrv_FILE_NAME_TO_ID(ctx, dir, name, id));
    VX_TRY(log, nrv_write(ctx, {.id = id, .dir = dir, .name = name}, content.view()));
    if (isContainerMap(dir, name)) ctx.engine->containerMapWritten(ctx);
    return log.leave(VXR_OK);
}

VxResult nrv_writeCardGuid(NrvContext& ctx, ByteView guid) {
    LogScope log(kModule, __func__);
    ByteArray<kCardGuidSize> padded;
    padded.fill(kGuidFill);
    (void)copyBytes(padded, atMost(guid, kCardGuidSize));
    FileInfo present;
    const VxResult found = nrv_GET_INFO(ctx, kFileCardGuid, present);
    if (found == VXR_NOT_FOUND) {
        // Made after the pattern of the older identifier file.
        FileInfo pattern;
        VX_TRY(log, nrv_GET_INFO(ctx, kFileCardId, pattern));
        FileInfo created = pattern;
        created.id = kFileCardGuid;
        VX_TRY(log, nrv_selectMF(ctx));
        VX_TRY(log, nrv_CREATE_EF_BIN(ctx, created));
        VX_TRY(log, ctx.engine->updateFreeSpace(ctx, int64_t{created.size} + kFileOverhead));
        nrv_dropCachedFile(ctx, kFileCardGuid);
        nrv_cacheFileInfo(ctx, kFileCardGuid, created);
    } else {
        VX_TRY(log, found);
    }
    return log.leave(nrvmd_WRITE(ctx, kFileCardGuid, padded));
}
