#include "Norvane/card/card_props.h"
#include "Norvane/fs/write.h"
#include "log/log.h"

VxResult nrv_writeCardProps(NrvContext& ctx, const CardPropertiesRecord& record) {
    LogScope log("nrv_Config", __func__);
    if (ctx.facts.isNet) return log.leave(VXR_OK);
    return log.leave(nrvmd_WRITE(ctx, kFileCardProps, encodeCardProps(record)));
}
