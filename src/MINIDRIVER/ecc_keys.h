// The elliptic-curve keys of the containers: key specs 3 to 5 sign with ECDSA and 6 to 8 agree by ECDH, on P-256, P-384
// and P-521. An ECDSA key takes the container's signature slot, an ECDH key its exchange slot.
#pragma once

#include "MINIDRIVER/csp_buffer.h"
#include "MINIDRIVER/rsa_keys.h"

struct EcCurveInfo;

constexpr bool cmIsEccKeySpec(DWORD keySpec) {
    return keySpec >= AT_ECDSA_P256 && keySpec <= AT_ECDHE_P521;
}

constexpr bool cmIsEccSignKeySpec(DWORD keySpec) {
    return keySpec >= AT_ECDSA_P256 && keySpec <= AT_ECDSA_P521;
}

// SCARD_E_INVALID_PARAMETER for a key spec that names no curve.
VxResult cmEccCurveByKeySpec(DWORD keySpec, bool& isEcdsa, const EcCurveInfo*& curve);

// The curve that the key's spec names. CKR_DEVICE_ERROR when the card's record of the key speaks of another size, and
// SCARD_E_INVALID_PARAMETER for a key that is not an elliptic-curve key.
VxResult cmGetEccCurveOid(const CmKey& key, const EcCurveInfo*& curve);

// CNG's public-key blob of the key: magic, field size, X and Y.
VxResult cmBuildEccPublicKeyBlob(Token& token, const CmKey& key, CspBuffer& blob);

// SCARD_E_UNSUPPORTED_FEATURE unless the card and the policy take keys of this curve.
VxResult cmCheckEccKeySize(Token& token, uint32_t bits);

// Generates (flags CARD_CREATE_CONTAINER_KEY_GEN) or imports from CNG's private-key blob a key of the container. The
// caller has checked that the card can be written and that the flags are one or the other.
VxResult cmCreateContainerEcc(Token& token, ContainerIndex index, DWORD flags, DWORD keySpec, DWORD keySize,
                              const BYTE* keyData, PIN_ID pinId);

// An ECDSA signature, r || s, of the caller's hash. The caller has checked that the record can be written.
VxResult cmSignDataEcc(Token& token, CARD_SIGNING_INFO& info);
