#include "Norvane/fs/file_cache.h"

#include "Norvane/context.h"
#include "Norvane/fs/access.h"
#include "PROPERTY/settings.h"

namespace {

// "fs_<path>_info" and "fs_<path>_data", put together without a format: a call looks up a hundred-odd of them.
CacheName entryName(FileId id, std::string_view kind) {
    CacheName name;
    if (!name.assign("fs_") || !name.append(cardPathToText(CardPath(id))) || !name.append(kind)) name.clear();
    return name;
}

CacheName infoName(FileId id) {
    return entryName(id, "_info");
}

CacheName dataName(FileId id) {
    return entryName(id, "_data");
}

}  // namespace

bool nrv_getCachedFileInfo(NrvContext& ctx, FileId id, FileInfo& info) {
    if (propIsOn("DisableCacheFileInfo")) return false;
    FileInfoBytes bytes{};
    if (vxCacheGetExact(ctx.publicCache, infoName(id), bytes) != VXR_OK) return false;
    info = decodeFileInfo(bytes);
    return true;
}

void nrv_cacheFileInfo(NrvContext& ctx, FileId id, const FileInfo& info) {
    vxCacheSet(ctx.publicCache, infoName(id), encodeFileInfo(info));
}

bool nrv_getCachedFileData(NrvContext& ctx, FileId id, Buffer& data) {
    const CacheName name = dataName(id);
    return vxCacheGet(ctx.publicCache, name, data) == VXR_OK || vxCacheGet(ctx.privateCache, name, data) == VXR_OK;
}

void nrv_cacheFileData(NrvContext& ctx, const FileInfo& file, ByteView data) {
    const CacheName name = dataName(file.id);
    // One copy only: a file whose conditions changed must not be found in the other cache.
    const bool isPublic = nrv_isReadFree(ctx, file);
    vxCacheClear(isPublic ? ctx.privateCache : ctx.publicCache, name);
    vxCacheSet(isPublic ? ctx.publicCache : ctx.privateCache, name, data);
}

void nrv_dropCachedFileData(NrvContext& ctx, FileId id) {
    nrv_dropCached(ctx, dataName(id));
}

void nrv_dropCachedFile(NrvContext& ctx, FileId id) {
    nrv_dropCachedFileData(ctx, id);
    vxCacheClear(ctx.publicCache, infoName(id));
}
