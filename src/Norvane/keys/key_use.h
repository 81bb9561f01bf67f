// What every use of a card key begins and ends with: finding the key that a handle names, and logging its role out
// afterwards when its PIN is to be typed for every use.
#pragma once

#include "Norvane/containers/key_numbering.h"
#include "Norvane/object_handle.h"

// The key of the handle's container and key spec, in a container that is in use.
VxResult nrvKeyOfHandle(NrvContext& ctx, NrvObjectHandle handle, ContainerKey& key);

// The length in bytes of an RSA key's modulus: the size of every block that the key signs or deciphers.
inline size_t modulusBytes(const ContainerKey& key) {
    return (size_t{key.keySize} + 7) / 8;
}

// The operation's own failure wins over that of the logout.
VxResult nrvAfterUse(NrvContext& ctx, NrvObjectHandle handle, NrvRole role, VxResult result);
