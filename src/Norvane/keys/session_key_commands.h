// The file-system card's session keys: one proprietary instruction, whose P2 says what to do with the key. The card
// chooses each key's handle, and never learns the cipher's name.
#pragma once

#include "Norvane/context.h"
#include "Norvane/key_spec.h"
#include "Norvane/session_key_types.h"

// With a wrapped key, the container's exchange key of the cryptogram's size unwraps it; without one, the card takes
// the key that it shares with its injection server. `flags` names the wrapping's padding.
VxResult nrvmd_importSessionKey(NrvContext& ctx, ContainerIndex index, ByteView wrapped, uint8_t flags,
                                SessionKeyHandle& handle);

// SCARD_E_UNSUPPORTED_FEATURE: the card does not tell a key's block length, and an answer never written is no success.
VxResult nrvmd_getKeyProperty(NrvContext& ctx, SessionKeyHandle handle);

// CKR_ARGUMENTS_BAD for a value that is missing or too long, and for a property that the card does not set.
VxResult nrvmd_setKeyProperty(NrvContext& ctx, SessionKeyHandle handle, SessionKeyProperty property, ByteView value);

// Only an encrypted key pair, with flags 1; anything else is CKR_ARGUMENTS_BAD. `blob` is the clear header of seven
// bytes (container index, PIN identifier, key spec, key size) and the cryptogram.
VxResult nrvmd_processEncData(NrvContext& ctx, SessionKeyHandle handle, SecureFunction function, ByteView blob,
                              uint8_t flags);

VxResult nrvmd_destroySessionKey(NrvContext& ctx, SessionKeyHandle handle);
