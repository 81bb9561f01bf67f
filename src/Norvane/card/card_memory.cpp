// What the card says of its memory.
#include "Norvane/card/card_props.h"
#include "Norvane/card/config_files.h"
#include "Norvane/net/card_methods.h"
#include "TOOL/base/big_endian.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Config";

// The configuration value that holds the size of the card's memory.
constexpr AttrType kMemorySizeTag = 0xFFFF0006;
constexpr uint32_t kDefaultMemorySize = 32768;

}  // namespace

uint32_t nrv_getProductId(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    PkcsAttr attr = attrInit(kMemorySizeTag, sizeof(uint32_t));
    uint32_t size = kDefaultMemorySize;
    if (nrvmd_readCFGData(ctx, attr) == VXR_OK && attr.error == VXR_OK && attr.value.size() == sizeof size) {
        size = beToU32(attr.value.view());
    }
    log.add({logInt("productId", size)});
    log.leave(VXR_OK);
    return size;
}

VxResult nrv_getFreeMemory(NrvContext& ctx, uint32_t& bytes) {
    LogScope log(kModule, __func__);
    bytes = kUnknownMemorySize;
    if (ctx.facts.isNet) {
        NetFreeSpace space;
        VX_TRY(log, nrvnet_queryFreeSpace(ctx, space));
        bytes = space.freeBytes;
        return log.leave(VXR_OK);
    }
    CardPropertiesRecord record;
    VX_TRY(log, nrv_readCardProps(ctx, record));
    bytes = record.freeSpace;
    log.add({logInt("*freeMemory", bytes)});
    return log.leave(VXR_OK);
}

VxResult nrv_getFreeMemoryOrSize(NrvContext& ctx, uint32_t& bytes) {
    VX_TRY(nrv_getFreeMemory(ctx, bytes));
    if (bytes == kUnknownMemorySize) bytes = nrv_getProductId(ctx);
    return VXR_OK;
}

VxResult nrv_checkFreeSpace(NrvContext& ctx, size_t needed) {
    if (!ctx.facts.hasMemoryBug) return VXR_OK;
    uint32_t free = 0;
    if (nrv_getFreeMemory(ctx, free) != VXR_OK) return VXR_OK;
    return free < needed ? VXR_CARD_FULL : VXR_OK;
}
