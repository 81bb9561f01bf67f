// The card keys that the setting "SMkeys" adds to the built-in ones. The setting is read once in a process, and one
// that is damaged anywhere trusts no key at all.
#pragma once

#include <optional>

#include "Norvane/link/stored_key_format.h"
#include "TOOL/base/buffer.h"

// X || Y of each key.
using SmKeySet = Vector<Buffer>;

// Parses the setting's value and deciphers its entries. `keys` changes only on success.
VxResult sm_conv_buf_to_keys(ByteView value, SmKeySet& keys);

// The index of the stored key with these coordinates.
std::optional<size_t> sm_find_key(ByteView coordinates);

// The length of the setting as it was read; 0 before.
size_t nrv_getSMKeysLength();
