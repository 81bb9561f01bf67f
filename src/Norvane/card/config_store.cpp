#include "Norvane/card/config_store.h"

#include "Norvane/fs/read.h"

namespace {

// 0x12345678, as it lies in memory.
constexpr uint8_t kAbsentMarker[] = {0x78, 0x56, 0x34, 0x12};

}  // namespace

VxResult nrv_readConfigFile(NrvContext& ctx, std::string_view entry, FileId id, Buffer& content) {
    Buffer cached;
    if (vxCacheGet(ctx.publicCache, entry, cached) != VXR_OK || cached.empty()) {
        const VxResult result = nrv_readFile(ctx, id, cached);
        if (result == VXR_NOT_FOUND) {
            vxCacheSet(ctx.publicCache, entry, kAbsentMarker);
            return VXR_NOT_FOUND;
        }
        VX_TRY(result);
        vxCacheSet(ctx.publicCache, entry, cached.view());
    }
    if (bytesEqual(cached.view(), kAbsentMarker)) return VXR_NOT_FOUND;
    content = std::move(cached);
    return VXR_OK;
}
