#include "Norvane/net/service.h"

#include "log/log.h"

VxResult nrvnet_readThroughCache(NrvContext& ctx, std::string_view entry, ByteView absent, NetMethodId method,
                                 std::initializer_list<NetArg> args, Buffer& value) {
    const bool cached = !entry.empty();
    Buffer stored;
    if (cached && vxCacheGet(ctx.publicCache, entry, stored) == VXR_OK) {
        if (bytesEqual(stored.view(), absent)) {
            logMessage("Obtained from cache status of missing", {logString("entry", entry)});
            return VXR_NOT_FOUND;
        }
        value = std::move(stored);
        return VXR_OK;
    }

    NetValue answer;
    bool refused = false;
    const VxResult result = nrvnetInvoke(ctx, method, args, NetType::ByteArray, answer, &refused);
    // Only the card's own word that the item is not there is remembered: a lost answer says nothing about the item, and
    // a refusal for want of a login holds only until somebody logs in.
    if (refused) {
        if (cached && result == VXR_NOT_FOUND) vxCacheSet(ctx.publicCache, entry, absent);
        return VXR_NOT_FOUND;
    }
    VX_TRY(result);
    if (answer.isNull) return kNetNoValue;
    if (cached) vxCacheSet(ctx.publicCache, entry, answer.bytes.view());
    value = std::move(answer.bytes);
    return VXR_OK;
}
