// The key objects of the file-system card: made empty with their access conditions, then generated or loaded; deleted
// again, or on a static profile, whose keys are never deleted, overwritten with zeros.
#pragma once

#include "Norvane/card/config_formats.h"
#include "Norvane/key_spec.h"
#include "Norvane/roles.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

struct NrvContext;

// A compact security attribute: the access-mode byte FF and seven conditions, for deleting, generating, nothing,
// signing, loading or changing the conditions, deciphering or agreeing, and reading the public parts.
using KeyAccessConditions = ByteArray<8>;

enum class KeyAcSet : uint8_t { Access = 0, Control = 1 };

VxResult nrv_buildKeyAccessConditions(NrvContext& ctx, NrvRole role, KeyAcSet set, KeyAccessConditions& out);

// Whether the key-container configuration wants the touch sensor for keys of this usage.
bool nrv_keyAcBit(const KeyContainerConfig& config, KeyUsage usage);

// Removes an old key of that id first, whatever becomes of that.
VxResult nrv_createKeyPairObject(NrvContext& ctx, KeyId keyId, uint16_t keySize, KeySpec keySpec);

// A key that the card does not know is deleted already.
VxResult nrv_deleteKeyPairObject(NrvContext& ctx, KeyId keyId);

// Forgets the key's public value, and unless `cacheOnly` overwrites a bound static key with zeros.
VxResult nrv_clearKeyPairObject(NrvContext& ctx, KeyId keyId, bool cacheOnly);
