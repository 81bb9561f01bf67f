// The token layer's requests for new keys: a template checked, a container found for the key, and the key made there.
#pragma once

#include <string_view>

#include "Norvane/object_handle.h"
#include "data/template.h"

struct NrvContext;

inline constexpr uint32_t kRsaExponentF4 = 65537;

// The handles of the private and, when asked for, the public key.
VxResult nrv_genKeyPair(NrvContext& ctx, KeyAlg alg, uint16_t keySize, const PkcsTemplate& privateTemplate,
                        uint32_t publicExponent, NrvObjectHandle& privateKey, const PkcsTemplate* publicTemplate,
                        NrvObjectHandle* publicKey);

// The private key of the template, with its public parts.
VxResult nrv_importRsaPrvKey(NrvContext& ctx, const PkcsTemplate& tmpl, NrvObjectHandle& handle);
VxResult nrv_importEccPrvKey(NrvContext& ctx, const PkcsTemplate& tmpl, NrvObjectHandle& handle);

// The card model's key-pair operations: the profile is checked first.
VxResult nrv_generateKeyPair(NrvContext& ctx, uint16_t keySize, const PkcsTemplate& privateTemplate,
                             uint32_t publicExponent, NrvObjectHandle& privateKey, const PkcsTemplate* publicTemplate,
                             NrvObjectHandle* publicKey);
// On the curve that the OID names, in dotted text.
VxResult nrv_generateEcKeyPair(NrvContext& ctx, std::string_view curveOid, NrvObjectHandle& privateKey,
                               const PkcsTemplate& privateTemplate, const PkcsTemplate* publicTemplate,
                               NrvObjectHandle* publicKey);

// The card model's object creation: private keys are imported.
VxResult nrv_createObject(NrvContext& ctx, const PkcsTemplate& tmpl, NrvObjectHandle& handle);
