// The calls of the lower floors to the higher ones, filled in here at the top, where every floor may be named.
#include "Norvane/engine_calls.h"

#include "Norvane/card/card_figures.h"
#include "Norvane/card/card_props.h"
#include "Norvane/card/config_files.h"
#include "Norvane/card/life_cycle.h"
#include "Norvane/card/profile.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/container_map.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/containers/static_keys.h"
#include "Norvane/md/containers.h"
#include "Norvane/objects/container_objects.h"
#include "Norvane/objects/feature_objects.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/retries.h"
#include "Norvane/ui/prompt.h"

constinit const EngineCalls kEngineCalls = {
    .checkValidFormat = nrv_checkValidFormatInternal,
    .noContainerUsed =
        [](NrvContext& ctx, bool& none) {
            CardPropertiesRecord props;
            VX_TRY(nrv_readCardProps(ctx, props));
            none = props.maxContainers == props.freeContainers;
            return VXR_OK;
        },
    .takeUpCardAnew = [](NrvContext& ctx) { return nrv_postInitEx(ctx, true); },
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
    .pinUnblockRole = nrv_getPinUnblockRole,
    .checkPinLinks = nrv_pinLinkCheckConfig,
    .checkAdminPinLink = nrv_pinLinkCheckValidAdmin,
    .promptLogin = nrv_promptLogin,
    .promptChangePin = nrv_promptChangePin,
    .keyRole =
        [](NrvContext& ctx, ContainerIndex container, KeySpec keySpec, NrvRole& role) {
            ContainerKey key;
            VX_TRY(nrv_getKeyId(ctx, {.container = container, .keySpec = keySpec}, key));
            role = key.role;
            return VXR_OK;
        },
    .staticKeyRole =
        [](NrvContext& ctx, uint8_t keyUsage, uint16_t keySize, NrvRole& role) {
            StaticKeyRecord record;
            VX_TRY(nrv_getStaticKeyBy(ctx, {.keyUsage = keyUsage, .keySize = keySize}, record));
            role = record.roleId;
            return VXR_OK;
        },
    .flushContainerMap = nrv_flushFixedContainersMap,
    .dropPinStates = nrv_dropPinStates,
    .readPinStates = nrv_readPinStates,
    .readTokenText = nrv_formatReadTokenObjAttr,
    .tokenLabel = nrv_getTokenLabel,
    .containerName = nrv_getContainerNameFull,
    .deleteContainerKey = nrv_md_deleteContainerKey,
};
