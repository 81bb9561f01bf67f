// The token layer's own object files in "p11": one small file for each public key, data object, private key or
// certificate object of a container, named by its kind, whether it is private, and the container's index.
#pragma once

#include "Norvane/directory_records.h"
#include "Norvane/object_handle.h"

struct NrvContext;

// "pub" or "pri", then "puk", then the index in hexadecimal.
CardName computeObjectNameData(bool isPrivate, ContainerIndex index);
CardName computeObjectNamePrivateKey(bool isPrivate, ContainerIndex index);

// The first "puk" name of the prefix that "p11" does not hold yet, and its index. CKR_DEVICE_MEMORY when the card has
// room for no more files, or when every index is taken.
VxResult nrv_getEmptyObjectName(NrvContext& ctx, std::string_view prefix, CardName& name, ContainerIndex& index);

// Both object files of the container's private key, or of its public key; a file that is not there is no error.
VxResult nrv_deleteP11PrivKeyObject(NrvContext& ctx, NrvObjectHandle handle);
// CKR_ATTRIBUTE_READ_ONLY for a read-only container.
VxResult nrv_deleteP11PubKeyObject(NrvContext& ctx, NrvObjectHandle handle);
