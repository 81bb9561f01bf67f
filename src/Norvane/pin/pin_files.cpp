#include "Norvane/pin/pin_files.h"

#include "Norvane/fs/file_cache.h"
#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "log/log.h"

VxResult nrv_rewritePinFile(NrvContext& ctx, FileId id, ByteView content) {
    LogScope log("nrv_pin", __func__, {logHex("id", id)});
    FileInfo info;
    VX_TRY(log, nrv_GET_INFO(ctx, id, info));
    // Made anew at another size, the file would lose the conditions under which the card keeps it.
    if (info.size != content.size()) return log.leave(VXR_BAD_DATA);
    // Whatever happens to the write, the cached copy may no longer be the card's.
    (void)vxCacheUpdate(ctx.publicCache);
    return log.leave(nrvmd_WRITE(ctx, id, content));
}
