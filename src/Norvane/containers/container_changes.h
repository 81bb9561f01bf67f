// The container changes that making and removing keys need: whether a container may change, the first free one, and
// the records that follow a new key; and which PIN guards a container.
#pragma once

#include <optional>

#include "Norvane/containers/containers_info.h"

// Either on-card-generation byte of a record also carries the container's protection: 0x80 or 0x10 make it
// read-only, and 0xC0 in one of them leaves its certificate writable. `certificateLocked` is false for a container
// that can be written.
bool nrv_isReadOnlyContainer(const ContainersInfoRecord& record, bool* certificateLocked = nullptr);

// A new container map may not change what the map says of a read-only container. Such records are taken over from the
// present map, so that their other flags stay too.
VxResult nrv_checkContainerMapWrite(NrvContext& ctx, MutableBytes newMap);

// Writes every record, up to the card's maximum.
VxResult nrv_setContainersInfo(NrvContext& ctx, const ContainersInfo& info);

// One slot of a container, by its key spec: the signature slot for ECDSA and RSA signature keys, both slots for
// KeySpec::Any (which is how they are emptied, with key spec 0), else the exchange slot.
struct ContainerUpdate {
    bool isUsed = true;
    NrvRole role = NrvRole::User;
    uint8_t generatedOnCard = 0;
    uint16_t keySize = 0;
    KeySpec keySpec = KeySpec::None;
};

// VXR_CONTAINER_READ_ONLY for a read-only container.
VxResult nrv_setContainerInfo(NrvContext& ctx, ContainerIndex index, const ContainerUpdate& update);

// Binds the static key of that id to the container.
VxResult nrv_updateStaticKeyId(NrvContext& ctx, ContainerIndex container, KeySpec keySpec, KeyId keyId);

// Whether the card has room for a new key: CKR_TOKEN_WRITE_PROTECTED on a read-only card, VXR_CARD_FULL without the
// memory that an RSA key, or a smaller elliptic-curve key, takes.
VxResult nrv_checkCreateContainer(NrvContext& ctx, bool smallKey);

// The first container not in use, or none; `previousRole` is the role that its record names. Both roles must be
// known to the card.
VxResult nrv_getEmptyContainer(NrvContext& ctx, NrvRole role, std::optional<ContainerIndex>& index,
                               NrvRole* previousRole = nullptr);

// Which PIN guards a container. A card without a static profile binds the container's keys to the new role too.
// VXR_CONTAINER_READ_ONLY for a read-only container, CKR_ARGUMENTS_BAD for one that is not in use, VXR_BAD_STATE for
// the administrator's role and for another role on a static profile.
VxResult nrv_SetContainerRoleIdentifier(NrvContext& ctx, ContainerIndex index, NrvRole role);
