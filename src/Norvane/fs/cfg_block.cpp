#include "Norvane/fs/cfg_block.h"

#include "Norvane/context.h"
#include "Norvane/engine_calls.h"
#include "apdu/token_hardware.h"

VxResult nrv_fs_getCfgBlock(CardLink& link, Buffer& block) {
    auto& ctx = static_cast<NrvContext&>(link);
    if (ctx.facts.appVersion.is(4, 0)) return tokenGetCfgBlockVendor(link, block);

    // Only the tokens whose chip names itself "VQ" answer the reader's request for the block.
    const bool isToken = ctx.facts.identify[2] == 'V' && ctx.facts.identify[3] == 'Q';
    if (isToken && ctx.engine->hasKeyContainerConfig(ctx)) return tokenGetCfgBlockIoctl(link, block);
    return VXR_OK;
}
