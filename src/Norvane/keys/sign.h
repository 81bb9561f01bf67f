// Signing with a card key: the mechanisms of the token layer turned into what the card signs, and with which scheme.
#pragma once

#include "CRYPTO/mechanisms.h"
#include "Norvane/keys/decrypt.h"
#include "Norvane/keys/key_use.h"

struct SignRequest {
    const CardKey& key;  // found by the caller, and not looked up again
    Mechanism mechanism = CKM_RSA_PKCS;
    HashAlgo algo = HashAlgo::None;  // of a PSS signature whose hash has an unusual length
    ByteView input;
    PkcsTemplate* shown = nullptr;  // what a sign-what-you-see reader is to show
};

// Writes the signature to the front of `output`, and its length to `written`. CKR_BUFFER_TOO_SMALL, with the length
// needed, when it does not fit. The key's role is logged out afterwards when its PIN is to be typed for every use.
VxResult nrv_Sign(NrvContext& ctx, const SignRequest& request, MutableBytes output, size_t& written);
