#include "Norvane/pin/pin_files.h"

#include "Norvane/fs/file_cache.h"
#include "Norvane/fs/file_commands.h"
#include "log/log.h"

VxResult nrv_rewritePinFile(NrvContext& ctx, FileId id, ByteView content) {
    LogScope log("nrv_pin", __func__, {logHex("id", id)});
    // TODO(#7): nrvmd_WRITE, which sends only the bytes that changed.
    FileInfo info;
    VX_TRY(log, nrv_SELECT_FILE_BY_ID(ctx, id, &info));
    if (info.size != content.size()) return log.leave(VXR_BAD_DATA);
    // Whatever happens to the write, the cached copy may no longer be the card's.
    (void)vxCacheUpdate(ctx.publicCache);
    nrv_dropCachedFileData(ctx, id);
    VX_TRY(log, nrv_WRITE_BIN(ctx, 0, content));
    nrv_cacheFileData(ctx, info, content);
    return log.leave(VXR_OK);
}
