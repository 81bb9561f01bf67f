// The calls of the lower floors to the higher ones, filled in here at the top, where every floor may be named.
#include "Norvane/card/card_figures.h"
#include "Norvane/card/card_props.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/container_map.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/engine_calls.h"
#include "Norvane/objects/feature_objects.h"
#include "Norvane/pin/retries.h"

constinit const EngineCalls kEngineCalls = {
    .updateFreeSpace = nrv_updateFreeSpace,
    .checkFreeSpace = nrv_checkFreeSpace,
    .checkCardWritable = [](NrvContext& ctx) { return nrv_checkWritable(ctx); },
    .isReadOnlyContainer =
        [](NrvContext& ctx, ContainerIndex index) {
            ContainersInfoRecord record;
            return nrv_getContainerInfo(ctx, index, record) == VXR_OK && nrv_isReadOnlyContainer(record);
        },
    .checkContainerMapWrite = nrv_checkContainerMapWrite,
    .containerMapWritten = [](NrvContext& ctx) { (void)nrv_clearfixedContainersMap(ctx, false); },
    .dropPinStates = nrv_dropPinStates,
    .readPinStates = nrv_readPinStates,
    .readTokenText = nrv_formatReadTokenObjAttr,
    .tokenLabel = nrv_getTokenLabel,
};
