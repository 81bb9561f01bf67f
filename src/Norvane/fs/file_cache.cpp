#include "Norvane/fs/file_cache.h"

#include "Norvane/context.h"
#include "Norvane/fs/access.h"
#include "PROPERTY/settings.h"

namespace {

CacheName infoName(FileId id) {
    return cacheName("fs_%s_info", cardPathToText(CardPath(id)).c_str());
}

CacheName dataName(FileId id) {
    return cacheName("fs_%s_data", cardPathToText(CardPath(id)).c_str());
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
