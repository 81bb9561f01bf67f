// The keys of the containers as Windows names them: by container index and whether the key signs. The engine names
// them by object handle, and makes and removes them through the containers' records.
#pragma once

#include <optional>

#include "Norvane/context.h"
#include "Norvane/object_handle.h"
#include "Norvane/roles.h"

// SCARD_E_NO_KEY_CONTAINER for a container that is not in use. The handle names the slot's key spec, which is None
// when the container has no key of that kind.
VxResult nrv_md_getKeyHandle(NrvContext& ctx, ContainerIndex index, bool signature, NrvObjectHandle& handle,
                             PinId* pinId);

// Which PIN a new key of the container is to be guarded by. On a static profile a user's key may take a static key
// that belongs to another role.
struct NeededLoginQuery {
    bool staticKey = true;
    bool signature = false;
    uint32_t keySize = 0;
    ContainerIndex index = 0;
    PinId requested = kPinIdUser;
    KeyAlg alg = KeyAlg::Rsa;
};
VxResult nrv_md_getNeededLoginPin(NrvContext& ctx, const NeededLoginQuery& query, PinId& needed);

// Removes the container's key of that kind from the card and empties its slot; the container is free once both of
// its slots are. A container without such a key is left as it is.
VxResult nrv_md_deleteContainerKey(NrvContext& ctx, ContainerIndex index, bool signature);

// Makes way for a new key of that kind. The old key goes first, unless the card replaces it in place, as the .NET card
// does in a container that holds another key too.
VxResult nrv_md_clearKeySlot(NrvContext& ctx, ContainerIndex index, bool signature);

// Removes both keys of the container; a container that is not in use is left as it is.
VxResult nrv_md_deleteContainer(NrvContext& ctx, ContainerIndex index);
