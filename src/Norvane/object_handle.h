// The card holds files, records and keys, not objects. A handle says where an object's attributes come from: its class
// in the top byte, a key spec in the next, and the index of its container or file below.
#pragma once

#include <cstdint>

#include "Norvane/key_spec.h"
#include "TOOL/base/flags.h"

enum class ObjectClass : uint8_t {
    Feature = 0,
    Certificate = 0x81,
    RootCertificate = 0x82,
    RsaPublicKey = 0x84,
    RsaPrivateKey = 0x85,
    EcPublicKey = 0x86,
    EcPrivateKey = 0x87,
    Unsupported88 = 0x88,
    Unsupported89 = 0x89,
    PinConfig = 0x8A,
    PinPolicy = 0x8B,
    ReaderCertificate = 0x8C,
    ReaderCaCertificate = 0x8D,
};

enum class NrvObjectHandle : uint32_t {
    None = 0,
    TokenInfo = 0x200000,
    Unlock = 0x220000,
    Capi = 0x270000,
    KeyContainerConfig = 0x2A0000,
    Invalid = 0xFFFFFFFF,
};

constexpr NrvObjectHandle makeObjectHandle(ObjectClass objectClass, KeySpec spec, uint16_t index) {
    return NrvObjectHandle{uint32_t{valueOf(objectClass)} << 24 | uint32_t{valueOf(spec)} << 16 | index};
}

constexpr NrvObjectHandle privateKeyHandle(KeySpec spec, ContainerIndex index) {
    return makeObjectHandle(isRsaKeySpec(spec) ? ObjectClass::RsaPrivateKey : ObjectClass::EcPrivateKey, spec, index);
}

constexpr NrvObjectHandle publicKeyHandle(KeySpec spec, ContainerIndex index) {
    return makeObjectHandle(isRsaKeySpec(spec) ? ObjectClass::RsaPublicKey : ObjectClass::EcPublicKey, spec, index);
}

constexpr ObjectClass classOf(NrvObjectHandle handle) {
    return static_cast<ObjectClass>(valueOf(handle) >> 24);
}

constexpr KeySpec keySpecOf(NrvObjectHandle handle) {
    return static_cast<KeySpec>(valueOf(handle) >> 16 & 0x0F);
}

constexpr ContainerIndex indexOf(NrvObjectHandle handle) {
    return static_cast<ContainerIndex>(handle);
}
