#include "Norvane/keys/key_use.h"

#include "Norvane/keys/logout_after_use.h"

VxResult nrvKeyOfHandle(NrvContext& ctx, NrvObjectHandle handle, CardKey& key) {
    const KeyLookup lookup = {
        .container = indexOf(handle), .keySpec = keySpecOf(handle), .checkUsed = true, .isUsed = true};
    CardKey found;
    VX_TRY(nrv_getKeyId(ctx, lookup, found));
    found.handle = handle;
    key = found;
    return VXR_OK;
}

VxResult nrvAfterUse(NrvContext& ctx, const CardKey& key, VxResult result) {
    const VxResult logout = nrv_checkLogoutAfterUse(ctx, key.handle, key.role);
    return result != VXR_OK ? result : logout;
}
