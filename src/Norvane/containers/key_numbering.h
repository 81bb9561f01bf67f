// Which card key a container's key is. The file-system card numbers its keys by key spec, size and container; a card
// with a static profile looks them up in its static key table.
#pragma once

#include <optional>

#include "Norvane/containers/containers_info.h"

struct NrvContext;

// The card's id of a container's key by the fixed numbering, or none for a spec and size that have no key.
std::optional<KeyId> nrvNumberedKeyId(const NrvContext& ctx, KeySpec spec, uint16_t bits, ContainerIndex container);

struct KeyLookup {
    ContainerIndex container = 0;
    KeySpec keySpec = KeySpec::Any;  // Any: the exchange key, or else the signature key
    uint16_t keySize = 0;            // of a new key
    bool checkUsed = false;          // the container must be in use, or must not, as `isUsed` says
    bool isUsed = true;
};

struct ContainerKey {
    KeyId keyId = 0;
    KeySpec keySpec = KeySpec::None;
    uint16_t keySize = 0;
    KeyAlg keyAlg = KeyAlg::Rsa;
    NrvRole role = NrvRole::User;
    ContainersInfoRecord record;
};

// VXR_NOT_FOUND for a container without such a key; CKR_ARGUMENTS_BAD for one that is not in the state asked for; on a
// static profile CKR_DEVICE_MEMORY when no free key suits a new one.
VxResult nrv_getKeyId(NrvContext& ctx, const KeyLookup& lookup, ContainerKey& key);

struct KeyIdQuery {
    KeySpec keySpec = KeySpec::None;
    uint16_t keySize = 0;
    ContainerIndex container = 0;
    bool lookUpStatic = false;           // on a static profile: any free key that suits, else the container's
    NrvRole roleFilter = NrvRole::None;  // None: any role
};

// Without the container's record. CKR_TEMPLATE_INCONSISTENT when no free static key suits.
VxResult nrv_getKeyId_md(NrvContext& ctx, const KeyIdQuery& query, KeyId& keyId, NrvRole* role = nullptr);
