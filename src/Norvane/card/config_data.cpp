// The configuration files that every card may have: the configuration data, the key-container configuration, the
// property list, the secure-messaging access information and the contactless probe.
#include "Norvane/card/config_files.h"
#include "Norvane/fs/read.h"
#include "Norvane/fs/write.h"
#include "PROPERTY/settings.h"
#include "apdu/token_hardware.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Config";

constexpr const char* kConfigDataEntry = "nrvProductIdCfg";
constexpr const char* kKeyContainerEntry = "nrvContainerCfg";

enum class ReaderType : uint32_t { Ordinary = 1, Ctl = 2 };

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

VxResult nrvmd_readCFGData(NrvContext& ctx, PkcsAttr& attr) {
    LogScope log(kModule, __func__, {logHex("type", attr.type)});
    Buffer file;
    VX_TRY(log, nrv_readConfigFile(ctx, kConfigDataEntry, kFileConfigData, file));
    ByteView value;
    VX_TRY(log, findConfigValue(file.view(), attr.type, value));
    attrPutValue(attr, value);
    return log.leave(VXR_OK);
}

VxResult nrv_getKeyContainerConfig(NrvContext& ctx, KeyContainerConfig& config) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet) return log.leave(VXR_NOT_FOUND);
    Buffer file;
    VX_TRY(log, nrv_readConfigFile(ctx, kKeyContainerEntry, kFileKeyContainerConfig, file));
    if (!decodeKeyContainerConfig(file.view(), config)) return log.leave(VXR_NOT_FOUND);
    log.add({logBytes("keyContainerCfg", file.view())});
    return log.leave(VXR_OK);
}

bool nrv_hasKeyContainerConfig(NrvContext& ctx) {
    KeyContainerConfig config;
    return nrv_getKeyContainerConfig(ctx, config) == VXR_OK;
}

VxResult nrv_fs_getCfgBlock(CardLink& link, Buffer& block) {
    auto& ctx = static_cast<NrvContext&>(link);
    if (ctx.facts.appVersion.is(4, 0)) return tokenGetCfgBlockVendor(link, block);

    // Only the tokens whose chip names itself "VQ" answer the reader's request for the block.
    const bool isToken = ctx.facts.identify[2] == 'V' && ctx.facts.identify[3] == 'Q';
    if (isToken && nrv_hasKeyContainerConfig(ctx)) return tokenGetCfgBlockIoctl(link, block);
    return VXR_OK;
}

VxResult nrv_getPropertyEx(NrvContext& ctx, CardPropertyList& list) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet) return log.leave(VXR_NOT_FOUND);
    Buffer file;
    VX_TRY(log, nrv_readFile(ctx, kFilePropertyList, file));
    list = decodePropertyList(file.view());
    return log.leave(VXR_OK);
}

// The engine only ever changes the property list in part.
VxResult nrv_setPropertyEx(NrvContext& ctx, const CardPropertyList& list) {
    LogScope log(kModule, __func__);
    if (ctx.facts.isNet) return log.leave(VXR_NOT_FOUND);
    return log.leave(nrvmd_WRITE(ctx, kFilePropertyList, encodePropertyList(list)));
}

// Only a contactless interface lets the probe file be read.
VxResult nrv_CheckCTL(NrvContext& ctx, bool& isCtl) {
    LogScope log(kModule, __func__);
    uint32_t readerType = 0;
    (void)vxPropGetInt("ReaderType", readerType);
    if (readerType == valueOf(ReaderType::Ordinary) || readerType == valueOf(ReaderType::Ctl)) {
        isCtl = readerType == valueOf(ReaderType::Ctl);
        log.add({logInt("*isCtl", isCtl)});
        return log.leave(VXR_OK);
    }

    const CacheName entry = cacheName("ReaderCTL_%s", ctx.slot.name.c_str());
    uint8_t cached = 0;
    if (vxCacheGetU8(ctx.publicCache, entry, cached) != VXR_OK) {
        Buffer probe;
        const VxResult result = nrv_readFile(ctx, kFileReaderProbe, probe);
        if (isTransportFailure(result)) return log.leave(result);
        cached = result == VXR_OK;
        vxCacheSetU8(ctx.publicCache, entry, cached);
    }
    isCtl = cached != 0;
    log.add({logInt("*isCtl", isCtl)});
    return log.leave(VXR_OK);
}
