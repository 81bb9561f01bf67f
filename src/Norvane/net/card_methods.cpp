#include "Norvane/net/card_methods.h"

#include "Norvane/net/service.h"
#include "log/log.h"

namespace {

constexpr NetMethodId kGetVersion = 0xDEEC;
constexpr NetMethodId kGetFreeMemory = 0x1DB4;
constexpr NetMethodId kQueryFreeSpace = 0x00E5;
constexpr NetMethodId kForceGarbageCollection = 0x3D38;
constexpr NetMethodId kGetCardProperty = 0x8187;
constexpr NetMethodId kSetCardProperty = 0xB0E4;

constexpr std::string_view kVersionEntry = "getVersion_data";
constexpr size_t kVersionSize = 4;

CacheName propertyEntry(NetProperty property, uint8_t flags) {
    return cacheName("getCardProperty_%02X_%02X_data", valueOf(property), flags);
}

// The card gives these only after a login. Kept in the public cache, which every process and every account of the
// machine may read, they would reach whoever asks next. No private entry is kept for them either: the card is asked.
bool needsLoginToRead(NetProperty property) {
    return property == NetProperty::DataUser || property == NetProperty::DataAdmin;
}

// These two exist from version 7 on.
bool needsVersion7(NetProperty property) {
    return property == NetProperty::PinPolicy || property == NetProperty::ChangePinFirst;
}

}  // namespace

VxResult nrvnet_getVersion(NrvContext& ctx) {
    LogScope log(kNetServiceModule, __func__);
    ByteArray<kVersionSize> cached = {};
    AppletVersion version;
    if (vxCacheGetExact(ctx.publicCache, kVersionEntry, cached) == VXR_OK) {
        version = {cached[0], cached[1], cached[2], cached[3]};
    } else {
        NetValue text;
        VX_TRY(log, nrvnetInvoke(ctx, kGetVersion, {}, NetType::Text, text));
        if (!nrvnetParseVersion(text.bytes.view(), version)) {
            return log.fail(VXR_BAD_DATA, "Invalid version", {logBytes("version", text.bytes.view())});
        }
        const uint8_t stored[] = {version.major, version.minor, version.build, version.revision};
        vxCacheSet(ctx.publicCache, kVersionEntry, stored);
    }
    ctx.facts.appVersion = version;
    ctx.facts.version = version;
    const uint8_t logged[] = {version.major, version.minor, version.build, version.revision};
    log.add({logBytes("token->nrv.appVersion", logged)});
    return log.leave(VXR_OK);
}

VxResult nrvnet_getFreeMemory(NrvContext& ctx, uint32_t& bytes) {
    LogScope log(kNetServiceModule, __func__);
    NetValue memory;
    VX_TRY(log, nrvnetInvoke(ctx, kGetFreeMemory, {}, NetType::Int32, memory));
    bytes = static_cast<uint32_t>(memory.number);
    log.add({logInt("*memory", bytes)});
    return log.leave(VXR_OK);
}

VxResult nrvnet_queryFreeSpace(NrvContext& ctx, NetFreeSpace& space) {
    LogScope log(kNetServiceModule, __func__);
    NetValue figures;
    VX_TRY(log, nrvnetInvoke(ctx, kQueryFreeSpace, {}, NetType::Int32Array, figures));
    const VxResult read = nrvnetReadFreeSpace(figures, space);
    if (read == VXR_BAD_DATA) return log.fail(read, "More containers in use than there are");
    return log.leave(read);
}

VxResult nrvnet_forceGarbageCollection(NrvContext& ctx) {
    LogScope log(kNetServiceModule, __func__);
    return log.leave(nrvnetInvoke(ctx, kForceGarbageCollection, {}));
}

VxResult nrvnet_getCardProperty(NrvContext& ctx, NetProperty property, uint8_t flags, Buffer& value, NetCache cache) {
    LogScope log(
        kNetServiceModule, __func__,
        {logHex("property", valueOf(property)), logHex("flags", flags), logInt("cache", cache == NetCache::Use)});
    VX_TRY(log, nrvnet_getVersion(ctx));
    if (needsVersion7(property) && ctx.facts.appVersion.major != 7) return log.leave(VXR_NOT_FOUND);

    const bool cached = cache == NetCache::Use && !needsLoginToRead(property);
    const CacheName entry = cached ? propertyEntry(property, flags) : CacheName();
    return log.leave(nrvnet_readThroughCache(ctx, entry, kNetAbsent, kGetCardProperty,
                                             {NetArg::byte(valueOf(property)), NetArg::byte(flags)}, value));
}

VxResult nrvnet_getCardPropertyExact(NrvContext& ctx, NetProperty property, uint8_t flags, MutableBytes value,
                                     NetCache cache) {
    Buffer read;
    VX_TRY(nrvnet_getCardProperty(ctx, property, flags, read, cache));
    // A later revision may answer more than the value; what follows it is not ours.
    if (read.size() < value.size()) return VXR_BAD_DATA;
    (void)copyBytes(value, read.view().first(value.size()));
    return VXR_OK;
}

VxResult nrvnet_setCardProperty(NrvContext& ctx, NetProperty property, uint8_t flags, ByteView value) {
    LogScope log(kNetServiceModule, __func__, {logHex("property", valueOf(property)), logHex("flags", flags)});
    const VxResult result = nrvnetInvoke(ctx, kSetCardProperty,
                                         {NetArg::byte(valueOf(property)), NetArg::array(value), NetArg::byte(flags)});
    // After a lost answer the card may hold either value.
    if (result != VXR_OK) {
        vxCacheClear(ctx.publicCache, propertyEntry(property, flags));
        return log.leave(result);
    }
    nrvnet_cacheCardProperty(ctx, property, flags, value);
    return log.leave(VXR_OK);
}

void nrvnet_cacheCardProperty(NrvContext& ctx, NetProperty property, uint8_t flags, ByteView value) {
    if (needsLoginToRead(property)) return;
    vxCacheSet(ctx.publicCache, propertyEntry(property, flags), value);
}
