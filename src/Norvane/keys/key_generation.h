// Puts a value into a key object on the card: generated there, or loaded part by part.
#pragma once

#include <string_view>

#include "Norvane/key_spec.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

struct NrvContext;

inline constexpr size_t kRsaGenerationExponentSize = 3;
inline constexpr ByteArray<kRsaGenerationExponentSize> kRsaPublicExponent = {0x01, 0x00, 0x01};

enum class KeyPart : uint8_t { Public, Private };

// One part, by its tag in the key's public (7F49) or private (7F48) template.
VxResult nrv_loadExponent(NrvContext& ctx, KeyId keyId, KeyPart part, uint8_t tag, ByteView value);

VxResult nrv_generateRSAKeyPair(NrvContext& ctx, KeyId keyId, uint16_t keySize, ByteView publicExponent);

// The curve's domain is loaded first, and then the card makes the key.
VxResult nrv_generateECCKeyPair(NrvContext& ctx, KeyId keyId, uint16_t keySize);

// An RSA key blob (key_blob.h); the private exponent stays on the host.
VxResult nrv_importFullRSAKeyPair(NrvContext& ctx, KeyId keyId, ByteView blob);

// The domain of the curve of `keySize`, and with an EC key blob (key_blob.h) also its point and private value.
VxResult nrv_importECCKeyPair(NrvContext& ctx, KeyId keyId, uint16_t keySize, ByteView blob);
