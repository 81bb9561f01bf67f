// The .NET card's methods for key containers and their RSA keys.
#pragma once

#include "Norvane/context.h"
#include "Norvane/key_spec.h"
#include "Norvane/net/net_answers.h"

// The container's public keys as the card describes them. VXR_NOT_FOUND only when the card itself refuses, as it does
// for an empty container.
VxResult nrvnet_getCAPIContainer(NrvContext& ctx, ContainerIndex index, Buffer& description);

enum class NetContainerProperty : uint8_t { Role = 0x01, GeneratedOnCard = 0x80 };

// VXR_NOT_FOUND only when the card itself refuses.
VxResult nrvnet_getContainerProperty(NrvContext& ctx, ContainerIndex index, NetContainerProperty property,
                                     Buffer& value);

// The role is the only property that can be set.
VxResult nrvnet_setContainerProperty(NrvContext& ctx, ContainerIndex index, NrvRole role);

struct NetNewKey {
    ContainerIndex index;
    bool import;
    KeySpec spec;
    uint32_t bits;
    ByteView value;  // of an imported key
};

VxResult nrvnet_createCAPIContainer(NrvContext& ctx, const NetNewKey& key);
VxResult nrvnet_deleteCAPIContainer(NrvContext& ctx, ContainerIndex index);

VxResult nrvnet_queryKeySizes(NrvContext& ctx, NetKeySizes& sizes);

// The raw private-key operation.
VxResult nrvnet_realPrivateKeyDecrypt(NrvContext& ctx, ContainerIndex index, KeySpec spec, ByteView data,
                                      Buffer& plain);

// After anything that may have changed the container's keys.
void nrvnet_dropCachedContainer(NrvContext& ctx, ContainerIndex index);
