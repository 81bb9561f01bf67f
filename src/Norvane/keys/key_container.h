// A new key in a container: the key object made on the card, its value generated or loaded, and the container's
// records brought in line with it.
#pragma once

#include "Norvane/key_spec.h"
#include "Norvane/roles.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

struct NrvContext;

enum class KeyCreation : uint8_t {
    Generate = 0,
    Import = 1,   // the caller's key blob (key_blob.h)
    Prepare = 2,  // an empty key object, for a key that comes later, encrypted
};

struct NewKey {
    ContainerIndex container = 0;
    NrvRole role = NrvRole::User;
    KeyCreation creation = KeyCreation::Generate;
    uint16_t keySize = 0;
    KeySpec keySpec = KeySpec::None;
    ByteView blob;  // for an import
};

// Everything that can be checked is checked before a key of the container is touched, and when a later step fails,
// the key that this call made is deleted again.
VxResult nrv_CreateContainer(NrvContext& ctx, const NewKey& key, KeyId& keyId);
