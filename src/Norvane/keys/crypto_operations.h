// The card model's signature, decryption and agreement operations: the token layer's mechanisms and their parameters,
// checked and turned into a use of the card's key.
#pragma once

#include "CRYPTO/mechanisms.h"
#include "Norvane/keys/key_use.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

// The parameter of a PSS or OAEP mechanism, as the layers above pass it.
struct MechanismParameter {
    enum class Kind : uint8_t { Pss, Oaep };
    Kind kind = Kind::Pss;
    Mechanism hash = CKM_SHA_1;
    Mechanism mgf = CKM_SHA_1;  // named by the hash that MGF1 uses
    uint32_t saltLength = 0;    // PSS
    size_t sourceLength = 0;    // OAEP: only an empty label
};

// Both write the result to the front of `output` and its length to `written`, which is the length needed when the
// result does not fit (CKR_BUFFER_TOO_SMALL).
//
// A signature is made with the key that the caller found (`nrvKeyOfHandle`), which goes down to the card's command
// as it is.
VxResult nrv_signFinal(NrvContext& ctx, const CardKey& key, Mechanism mechanism, ByteView input, MutableBytes output,
                       size_t& written, const MechanismParameter* parameter = nullptr);

// The key is the one that the handle names. The card only decrypts: `encrypt` is CKR_FUNCTION_NOT_SUPPORTED.
VxResult nrv_cryptFinal(NrvContext& ctx, NrvObjectHandle objectID, Mechanism mechanism, bool encrypt, ByteView input,
                        MutableBytes output, size_t& written, const MechanismParameter* parameter = nullptr);

// `peer` is X || Y on `curveOid`.
VxResult nrv_execECDH(NrvContext& ctx, NrvObjectHandle handle, const char* curveOid, ByteView peer, MutableBytes secret,
                      size_t& written);
