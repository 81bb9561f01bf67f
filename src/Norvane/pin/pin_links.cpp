#include "Norvane/pin/pin_links.h"

#include "Norvane/fs/read.h"

VxResult nrv_hasPinLinks(NrvContext& ctx, bool& linked) {
    if (ctx.facts.isNet || !ctx.facts.isCC) {
        linked = false;
        return VXR_OK;
    }
    FileInfo info;
    const VxResult found = nrv_GET_INFO(ctx, kFilePinLinks, info);
    if (found != VXR_OK && found != VXR_NOT_FOUND) return found;
    linked = found == VXR_OK;
    return VXR_OK;
}
