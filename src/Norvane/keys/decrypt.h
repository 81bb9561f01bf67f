// Decryption with a card key, and the record in which the layers ask for the use of a key.
#pragma once

#include "Norvane/keys/digest_info.h"
#include "Norvane/object_handle.h"
#include "TOOL/base/buffer.h"
#include "data/template.h"

struct NrvContext;

// The schemes by which the layers name what to do with an RSA block. An elliptic-curve signature has none.
enum class Padding : uint8_t { None = 0, Raw = 1, Pkcs1 = 2, Pss = 4, Oaep = 8 };

struct KeyUseRequest {
    NrvObjectHandle handle = NrvObjectHandle::None;  // the key's container and key spec
    Padding padding = Padding::None;
    HashAlgo algo = HashAlgo::None;
    ByteView data;
    PkcsTemplate* shown = nullptr;
};

// The data are a cryptogram of the modulus' length. A PKCS #1 message comes back in a block of the modulus' length,
// so that the caller's unpadding finds it.
VxResult nrv_PrivateKeyDecrypt(NrvContext& ctx, const KeyUseRequest& request, Buffer& output);
