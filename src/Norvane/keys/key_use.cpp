#include "Norvane/keys/key_use.h"

#include "Norvane/keys/logout_after_use.h"

VxResult nrvKeyOfHandle(NrvContext& ctx, NrvObjectHandle handle, ContainerKey& key) {
    const KeyLookup lookup = {
        .container = indexOf(handle), .keySpec = keySpecOf(handle), .checkUsed = true, .isUsed = true};
    return nrv_getKeyId(ctx, lookup, key);
}

VxResult nrvAfterUse(NrvContext& ctx, NrvObjectHandle handle, NrvRole role, VxResult result) {
    const VxResult logout = nrv_checkLogoutAfterUse(ctx, handle, role);
    return result != VXR_OK ? result : logout;
}
