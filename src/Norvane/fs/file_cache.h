// The cache entries of the file-system card's files: "fs_<id>_info" and "fs_<id>_data".
#pragma once

#include "Norvane/file_info.h"
#include "TOOL/base/buffer.h"

struct NrvContext;

// False on a miss, and always while "DisableCacheFileInfo" is set. An empty record stands for a missing file.
[[nodiscard]] bool nrv_getCachedFileInfo(NrvContext& ctx, FileId id, FileInfo& info);
void nrv_cacheFileInfo(NrvContext& ctx, FileId id, const FileInfo& info);

// From either cache.
[[nodiscard]] bool nrv_getCachedFileData(NrvContext& ctx, FileId id, Buffer& data);

// `data` is the whole file. It goes into the public cache only when the file is free to read.
void nrv_cacheFileData(NrvContext& ctx, const FileInfo& file, ByteView data);

// The next read asks the card for the content, or for everything.
void nrv_dropCachedFileData(NrvContext& ctx, FileId id);
void nrv_dropCachedFile(NrvContext& ctx, FileId id);
