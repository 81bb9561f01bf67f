#include "Norvane/fs/write.h"

#include "Norvane/card/card_props.h"
#include "Norvane/containers/card_figures.h"
#include "Norvane/context.h"
#include "Norvane/fs/access.h"
#include "Norvane/fs/directory.h"
#include "Norvane/fs/file_cache.h"
#include "Norvane/fs/read.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_fs";

// A file that grows must leave the card this much room besides.
constexpr size_t kGrowthReserve = 1024;

// Some cards keep several files under one id, so deleting one need not be the end.
constexpr size_t kMostDeletions = 20;

VxResult deleteWhileThere(NrvContext& ctx, FileId id) {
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
    VX_TRY(log, deleteWhileThere(ctx, id));
    VX_TRY(log, nrv_selectMF(ctx));
    FileInfo resized = info;
    resized.size = size;
    VX_TRY(log, nrv_CREATE_EF_BIN(ctx, resized));
    VX_TRY(log, nrv_updateFileRec(ctx, id, size));
    VX_TRY(log, nrv_updateFreeSpace(ctx, int64_t{size} - info.size));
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
        if (data.size() > info.size) VX_TRY(log, nrv_checkFreeSpace(ctx, data.size() - info.size + kGrowthReserve));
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
    // TODO(#8): the .NET card's files are written by name.
    if (ctx.facts.isNet) return VXR_NOT_SUPPORTED;
    return nrvmd_WRITE(ctx, file.id, data);
}
