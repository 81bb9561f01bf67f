// Writes the CardProperties record and the property list, which the engine only ever changes in part.
#include "Norvane/card/card_props.h"
#include "Norvane/card/config_files.h"
#include "Norvane/fs/write.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

VxResult nrv_writeCardProps(NrvContext& ctx, const CardPropertiesRecord& record) {
    LogScope log("nrv_Config", __func__);
    if (ctx.facts.isNet) return log.leave(VXR_OK);
    CardPropertiesRecord written = record;
    // What the setting forces was never the card's, and must not become it.
    if (propIsOn("ForceMDReadOnly")) {
        CardPropertiesRecord stored;
        VX_TRY(log, nrv_readStoredCardProps(ctx, stored));
        written.freeSpace = stored.freeSpace;
        written.readOnly = stored.readOnly;
        written.freeContainers = stored.freeContainers;
    }
    return log.leave(nrvmd_WRITE(ctx, kFileCardProps, encodeCardProps(written)));
}

VxResult nrv_setPropertyEx(NrvContext& ctx, const CardPropertyList& list) {
    LogScope log("nrv_Config", __func__);
    if (ctx.facts.isNet) return log.leave(VXR_NOT_FOUND);
    return log.leave(nrvmd_WRITE(ctx, kFilePropertyList, encodePropertyList(list)));
}
