#include "Norvane/net/container_methods.h"

#include "Norvane/net/service.h"
#include "log/log.h"

namespace {

constexpr NetMethodId kGetCAPIContainer = 0x9B2E;
constexpr NetMethodId kGetContainerProperty = 0x279C;
constexpr NetMethodId kSetContainerProperty = 0x98D1;
constexpr NetMethodId kCreateCAPIContainer = 0x0234;
constexpr NetMethodId kDeleteCAPIContainer = 0xF152;
constexpr NetMethodId kQueryKeySizes = 0x5EE4;
constexpr NetMethodId kRealPrivateKeyDecrypt = 0x6144;

constexpr std::string_view kKeySizesEntry = "keysizes_data";
constexpr size_t kKeySizesCount = 4;

CacheName containerEntry(ContainerIndex index) {
    return cacheName("getCAPIContainer_%02X_data", index);
}

CacheName propertyEntry(ContainerIndex index, NetContainerProperty property) {
    return cacheName("getContainerProperty_%02X_%02X_%02X_data", index, valueOf(property), 0);
}

void encodeKeySizes(const NetKeySizes& sizes, ByteArray<4 * kKeySizesCount>& stored) {
    ByteWriter out(stored);
    out.le32(sizes.minimum).le32(sizes.maximum).le32(sizes.increment).le32(sizes.preferred);
}

bool decodeKeySizes(ByteView stored, NetKeySizes& sizes) {
    ByteReader in(stored);
    return in.le32(sizes.minimum) && in.le32(sizes.maximum) && in.le32(sizes.increment) && in.le32(sizes.preferred) &&
           in.empty();
}

// The card answers these with at least one byte.
VxResult takeNonEmpty(Buffer& read, Buffer& out) {
    if (read.empty()) return kNetNoValue;
    out = std::move(read);
    return VXR_OK;
}

}  // namespace

VxResult nrvnet_getCAPIContainer(NrvContext& ctx, ContainerIndex index, Buffer& description) {
    LogScope log(kNetServiceModule, __func__, {logInt("ctrIndex", index)});
    // Only the card's word makes a container free: a lost answer must not let the next key overwrite this one.
    Buffer read;
    VX_TRY(log, nrvnet_readThroughCache(ctx, containerEntry(index), kNetNone, kGetCAPIContainer, {NetArg::byte(index)},
                                        read));
    return log.leave(takeNonEmpty(read, description));
}

VxResult nrvnet_getContainerProperty(NrvContext& ctx, ContainerIndex index, NetContainerProperty property,
                                     Buffer& value) {
    LogScope log(kNetServiceModule, __func__, {logInt("ctrIndex", index), logHex("property", valueOf(property))});
    Buffer read;
    VX_TRY(log, nrvnet_readThroughCache(ctx, propertyEntry(index, property), kNetAbsent, kGetContainerProperty,
                                        {NetArg::byte(index), NetArg::byte(valueOf(property)), NetArg::byte(0)}, read));
    return log.leave(takeNonEmpty(read, value));
}

VxResult nrvnet_setContainerProperty(NrvContext& ctx, ContainerIndex index, NrvRole role) {
    LogScope log(kNetServiceModule, __func__, {logInt("ctrIndex", index), logHex("role", valueOf(role))});
    const uint8_t value[] = {valueOf(role)};
    VX_TRY(log, nrvnetInvoke(ctx, kSetContainerProperty,
                             {NetArg::byte(index), NetArg::byte(valueOf(NetContainerProperty::Role)),
                              NetArg::array(value), NetArg::byte(0)}));
    vxCacheSet(ctx.publicCache, propertyEntry(index, NetContainerProperty::Role), value);
    return log.leave(VXR_OK);
}

VxResult nrvnet_createCAPIContainer(NrvContext& ctx, const NetNewKey& key) {
    LogScope log(kNetServiceModule, __func__,
                 {logInt("ctrIndex", key.index), logInt("import", key.import), logInt("keySpec", valueOf(key.spec)),
                  logInt("keySize", key.bits)});
    const VxResult result =
        nrvnetInvoke(ctx, kCreateCAPIContainer,
                     {NetArg::byte(key.index), NetArg::boolean(key.import), NetArg::byte(valueOf(key.spec)),
                      NetArg::int32(static_cast<int32_t>(key.bits)), NetArg::array(key.value)});
    // Whatever the outcome, the card may hold a new key now.
    nrvnet_dropCachedContainer(ctx, key.index);
    return log.leave(result);
}

VxResult nrvnet_deleteCAPIContainer(NrvContext& ctx, ContainerIndex index) {
    LogScope log(kNetServiceModule, __func__, {logInt("ctrIndex", index)});
    const VxResult result = nrvnetInvoke(ctx, kDeleteCAPIContainer, {NetArg::byte(index)});
    nrvnet_dropCachedContainer(ctx, index);
    VX_TRY(log, result);
    vxCacheSet(ctx.publicCache, containerEntry(index), kNetNone);
    return log.leave(VXR_OK);
}

VxResult nrvnet_queryKeySizes(NrvContext& ctx, NetKeySizes& sizes) {
    LogScope log(kNetServiceModule, __func__);
    Buffer cached;
    NetKeySizes found;
    if (vxCacheGet(ctx.publicCache, kKeySizesEntry, cached) != VXR_OK || !decodeKeySizes(cached.view(), found)) {
        NetValue figures;
        VX_TRY(log, nrvnetInvoke(ctx, kQueryKeySizes, {}, NetType::Int32Array, figures));
        VX_TRY(log, nrvnetReadKeySizes(figures, found));
        ByteArray<4 * kKeySizesCount> stored = {};
        encodeKeySizes(found, stored);
        vxCacheSet(ctx.publicCache, kKeySizesEntry, stored);
    }
    sizes = found;
    log.add({logInt("*minKeyLength", sizes.minimum), logInt("*maxKeyLength", sizes.maximum),
             logInt("*incrKeyLength", sizes.increment), logInt("*defaultKeyLength", sizes.preferred)});
    return log.leave(VXR_OK);
}

VxResult nrvnet_realPrivateKeyDecrypt(NrvContext& ctx, ContainerIndex index, KeySpec spec, ByteView data,
                                      Buffer& plain) {
    LogScope log(kNetServiceModule, __func__, {logInt("ctrIndex", index), logInt("keyType", valueOf(spec))});
    NetValue answer;
    VX_TRY(log, nrvnetInvoke(ctx, kRealPrivateKeyDecrypt,
                             {NetArg::byte(index), NetArg::byte(valueOf(spec)), NetArg::array(data)},
                             NetType::ByteArray, answer));
    if (answer.isNull || answer.bytes.empty()) return log.leave(kNetNoValue);
    plain = std::move(answer.bytes);
    return log.leave(VXR_OK);
}

void nrvnet_dropCachedContainer(NrvContext& ctx, ContainerIndex index) {
    vxCacheClear(ctx.publicCache, containerEntry(index));
    for (const NetContainerProperty property : {NetContainerProperty::Role, NetContainerProperty::GeneratedOnCard}) {
        vxCacheClear(ctx.publicCache, propertyEntry(index, property));
    }
    vxCacheClear(ctx.publicCache, kNetFreeSpaceEntry);
}
