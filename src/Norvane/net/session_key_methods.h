// The .NET card's session keys, and the functions whose input comes enciphered under one. Version 7 only.
#pragma once

#include "Norvane/context.h"
#include "Norvane/key_spec.h"
#include "Norvane/session_key_types.h"

// `wrapped` is the key enciphered under the container's exchange key; without an address the card takes its shared
// key. `flags` names the padding of the cryptogram.
VxResult nrvnet_importSessionKey(NrvContext& ctx, ContainerIndex index, SessionCipher cipher, ByteView wrapped,
                                 uint8_t flags, SessionKeyHandle& handle);

// The block length: CKR_BUFFER_TOO_SMALL, with `size` the length needed, when it does not fit `out`.
VxResult nrvnet_getKeyProperty(NrvContext& ctx, SessionKeyHandle handle, uint8_t flags, MutableBytes out, size_t& size);

// A value without an address is sent as "no value".
VxResult nrvnet_setKeyProperty(NrvContext& ctx, SessionKeyHandle handle, SessionKeyProperty property, ByteView value,
                               uint8_t flags);

// A key pair's `blob` begins with the index of the container that it goes to, and the enciphered record follows its
// seven bytes of header; the other functions' blobs are all cryptogram. VXR_BAD_ARGUMENT for a blob without any.
VxResult nrvnet_processEncData(NrvContext& ctx, SessionKeyHandle handle, SecureFunction function, ByteView blob,
                               uint8_t flags, Buffer& output);

VxResult nrvnet_destroySessionKey(NrvContext& ctx, SessionKeyHandle handle);
