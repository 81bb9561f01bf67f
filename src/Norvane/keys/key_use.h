// What every use of a card key begins and ends with: finding the key that a handle names, and logging its role out
// afterwards when its PIN is to be typed for every use.
#pragma once

#include "Norvane/containers/key_numbering.h"
#include "Norvane/object_handle.h"

// A card key as the layers above name it, by its handle, and as the card's containers describe it. A caller that has
// found it once hands it down with each use, so that no step below looks it up again.
struct CardKey : ContainerKey {
    NrvObjectHandle handle = NrvObjectHandle::None;
};

// The key of the handle's container and key spec, in a container that is in use.
VxResult nrvKeyOfHandle(NrvContext& ctx, NrvObjectHandle handle, CardKey& key);

// The length in bytes of an RSA key's modulus: the size of every block that the key signs or deciphers.
inline size_t modulusBytes(const ContainerKey& key) {
    return (size_t{key.keySize} + 7) / 8;
}

// Logs the key's role out when its PIN is to be typed for every use. The operation's own failure wins over that of
// the logout.
VxResult nrvAfterUse(NrvContext& ctx, const CardKey& key, VxResult result);

// A key whose PIN is to be typed for every use: its role is logged out again once the key has been used.
VxResult nrv_checkLogoutAfterUse(NrvContext& ctx, NrvObjectHandle handle, NrvRole role);
