#include "Norvane/keys/key_requests.h"

#include <optional>

#include "CRYPTO/curves.h"
#include "Norvane/card/card_props.h"
#include "Norvane/card/profile.h"
#include "Norvane/containers/certificates.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/container_map.h"
#include "Norvane/context.h"
#include "Norvane/keys/key_blob.h"
#include "Norvane/keys/key_container.h"
#include "Norvane/keys/key_use.h"
#include "Norvane/pin/login.h"
#include "TOOL/base/text_encoding.h"
#include "data/ec_encoding.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

constexpr uint32_t kChooseContainer = 0xFFFFFFFF;
constexpr size_t kRsaExponentSize = 4;

// What a request asks for besides the key itself: where it goes, and which role guards it.
struct Placement {
    std::optional<ContainerIndex> container;
    NrvRole role = NrvRole::User;
};

VxResult roleOf(const NrvContext& ctx, const PkcsTemplate& tmpl, NrvRole& role) {
    const PkcsAttr* roleId = tmplFindGiven(tmpl, VXCKA_PIN_ROLE_ID);
    role = NrvRole::User;
    if (roleId == nullptr) {
        const bool importPin = tmplFindGiven(tmpl, VXCKA_IMPORT_PIN) != nullptr;
        if (importPin && !ctx.facts.isStaticProfile) {
            logMessage("Missing VXCKA_PIN_ROLE_ID");
            return CKR_TEMPLATE_INCONSISTENT;
        }
        return VXR_OK;
    }
    const UserType userType = attrGetULong(roleId);
    if (ctx.facts.isStaticProfile && userType != CKU_USER && userType != VXCKU_ROLE_3) {
        logMessage("Static profile cannot operate different roles");
        return CKR_TEMPLATE_INCONSISTENT;
    }
    role = nrv_userTypeToRole(userType);
    if (role == NrvRole::Admin) {
        logMessage("Cannot assign key to admin");
        return CKR_TEMPLATE_INCONSISTENT;
    }
    if (!nrv_isValidRole(role)) {
        logMessage("Invalid role specified in template");
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    return VXR_OK;
}

// A container that is asked for must take a key; a name that is asked for must not be another container's.
VxResult placementOf(NrvContext& ctx, const PkcsTemplate& tmpl, Placement& placement) {
    VX_TRY(roleOf(ctx, tmpl, placement.role));
    const uint32_t index = tmplGetULong(tmpl, VXCKA_CONTAINER_INDEX, kChooseContainer);
    if (index != kChooseContainer) {
        if (index > UINT8_MAX) return CKR_ATTRIBUTE_VALUE_INVALID;
        ContainersInfoRecord record;
        VX_TRY(nrv_getContainerInfo(ctx, static_cast<ContainerIndex>(index), record));
        if (nrv_isReadOnlyContainer(record)) return VXR_CONTAINER_READ_ONLY;
        placement.container = static_cast<ContainerIndex>(index);
    }

    const std::string_view name = tmplGetText(tmpl, VXCKA_CAPI_KEY_CONTAINER);
    if (name.empty()) return VXR_OK;
    const OwnedWideString wide = utf8DupWide(name);
    if (!wide) return CKR_HOST_MEMORY;
    ContainersMap map;
    VX_TRY(nrv_getContainersMap(ctx, map));
    for (int32_t found = -1;;) {
        nrv_findContainerW(map, wide.get(), found);
        if (found < 0) return VXR_OK;
        if (!placement.container || found != *placement.container) {
            logMessage("Key container already exists", {logInt("index", found)});
            return VXR_EXISTS;
        }
    }
}

bool refusesDestruction(const PkcsTemplate* tmpl) {
    return tmpl != nullptr && tmplFind(*tmpl, VXCKA_DESTROYABLE) != nullptr && !tmplGetBool(*tmpl, VXCKA_DESTROYABLE);
}

bool isPublicKey(const PkcsTemplate& tmpl) {
    return tmplFind(tmpl, CKA_PRIVATE) != nullptr && !tmplGetBool(tmpl, CKA_PRIVATE);
}

// The user logs in, the card must have room, and a key without a container takes the first free one.
VxResult createKey(NrvContext& ctx, const Placement& placement, NewKey key, KeyId& keyId, ContainerIndex& index) {
    VX_TRY(nrv_ensureLoginRole(ctx, NrvRole::User));
    VX_TRY(nrv_checkCreateContainer(ctx, isEcKeySpec(key.keySpec)));
    std::optional<ContainerIndex> container = placement.container;
    if (!container) VX_TRY(nrv_getEmptyContainer(ctx, placement.role, container));
    if (!container) {
        logMessage("No empty key container found");
        return CKR_DEVICE_MEMORY;
    }
    key.container = *container;
    key.role = placement.role;
    VX_TRY(nrv_CreateContainer(ctx, key, keyId));
    index = *container;
    return VXR_OK;
}

// A big-endian number in a field of its own width, with zeros in front.
VxResult appendNumber(Buffer& blob, ByteView number, size_t width) {
    while (number.size() > width && !number.empty() && number[0] == 0) number = number.subspan(1);
    if (number.empty() || number.size() > width) return CKR_ATTRIBUTE_VALUE_INVALID;
    Buffer field;
    VX_TRY(field.resize(width - number.size()));
    VX_TRY(field.append(number));
    return blob.append(field.view());
}

VxResult rsaBlobOf(const PkcsTemplate& tmpl, Buffer& blob) {
    const ByteView modulus = tmplGetBytes(tmpl, CKA_MODULUS);
    if (modulus.empty() || modulus.size() % 2 != 0) return CKR_ATTRIBUTE_VALUE_INVALID;
    const size_t half = modulus.size() / 2;
    const AttrType halves[] = {CKA_PRIME_1, CKA_PRIME_2, CKA_COEFFICIENT, CKA_EXPONENT_1, CKA_EXPONENT_2};
    Buffer assembled;
    for (const AttrType type : halves) {
        if (tmplFind(tmpl, type) == nullptr) return CKR_TEMPLATE_INCOMPLETE;
        VX_TRY(appendNumber(assembled, tmplGetBytes(tmpl, type), half));
    }
    VX_TRY(appendNumber(assembled, tmplGetBytes(tmpl, CKA_PRIVATE_EXPONENT), modulus.size()));
    VX_TRY(appendNumber(assembled, modulus, modulus.size()));
    VX_TRY(appendNumber(assembled, tmplGetBytes(tmpl, CKA_PUBLIC_EXPONENT), kRsaExponentSize));
    blob = std::move(assembled);
    return VXR_OK;
}

VxResult ecBlobOf(const PkcsTemplate& tmpl, const EcCurveInfo& curve, Buffer& blob) {
    const size_t coordinate = curve.domain.fieldSize();
    const ByteView point = asn1EcPoint(tmplGetBytes(tmpl, CKA_EC_POINT));
    if (point.size() != 2 * coordinate) return CKR_ATTRIBUTE_VALUE_INVALID;
    Buffer assembled;
    constexpr uint8_t kUncompressed = 0x04;
    VX_TRY(assembled.assign({&kUncompressed, 1}));
    VX_TRY(assembled.append(point));
    VX_TRY(appendNumber(assembled, tmplGetBytes(tmpl, CKA_VALUE), coordinate));
    blob = std::move(assembled);
    return VXR_OK;
}

VxResult importRsa(NrvContext& ctx, const PkcsTemplate& tmpl, NrvObjectHandle& handle) {
    if (isPublicKey(tmpl)) return CKR_ATTRIBUTE_VALUE_INVALID;
    Placement placement;
    VX_TRY(placementOf(ctx, tmpl, placement));
    const ByteView exponent = tmplGetBytes(tmpl, CKA_PUBLIC_EXPONENT);
    if (exponent.size() > kRsaExponentSize || pkcsGetPublicExponent(tmpl) != kRsaExponentF4) {
        return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    Buffer blob;
    VX_TRY(rsaBlobOf(tmpl, blob));
    const KeySpec spec = tmplGetBool(tmpl, CKA_DECRYPT) ? KeySpec::RsaExchange : KeySpec::RsaSignature;
    const NewKey key = {.creation = KeyCreation::Import,
                        .keySize = static_cast<uint16_t>(tmplGetBytes(tmpl, CKA_MODULUS).size() * 8),
                        .keySpec = spec,
                        .blob = blob.view()};
    KeyId keyId = 0;
    ContainerIndex index = 0;
    VX_TRY(createKey(ctx, placement, key, keyId, index));
    handle = makeObjectHandle(ObjectClass::RsaPrivateKey, spec, index);
    return VXR_OK;
}

VxResult importEc(NrvContext& ctx, const PkcsTemplate& tmpl, NrvObjectHandle& handle) {
    if (!tmplGetBool(tmpl, CKA_PRIVATE)) {
        logMessage("Missing CKA_PRIVATE");
        return CKR_TEMPLATE_INCONSISTENT;
    }
    if (tmplFind(tmpl, CKA_EC_POINT) == nullptr) {
        logMessage("Missing CKA_EC_POINT");
        return CKR_TEMPLATE_INCONSISTENT;
    }
    const EcCurveInfo* curve = asn1NamedCurve(tmplGetBytes(tmpl, CKA_EC_PARAMS));
    if (curve == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
    logMessage("ECC curve", {logString("curve", curve->oid)});
    const bool derive = tmplGetBool(tmpl, CKA_DERIVE);
    const auto bits = static_cast<uint16_t>(curve->bits);
    const KeySpec spec = keySpecFromAlg(valueOf(derive ? KeyUsage::Exchange : KeyUsage::Signature), 1, bits);

    Placement placement;
    VX_TRY(placementOf(ctx, tmpl, placement));
    Buffer blob;
    VX_TRY(ecBlobOf(tmpl, *curve, blob));
    const NewKey key = {.creation = KeyCreation::Import, .keySize = bits, .keySpec = spec, .blob = blob.view()};
    KeyId keyId = 0;
    ContainerIndex index = 0;
    VX_TRY(createKey(ctx, placement, key, keyId, index));
    handle = makeObjectHandle(ObjectClass::EcPrivateKey, spec, index);
    return VXR_OK;
}

}  // namespace

VxResult nrv_genKeyPair(NrvContext& ctx, KeyAlg alg, uint16_t keySize, const PkcsTemplate& privateTemplate,
                        uint32_t publicExponent, NrvObjectHandle& privateKey, const PkcsTemplate* publicTemplate,
                        NrvObjectHandle* publicKey) {
    LogScope log(kModule, __func__, {logInt("algorithm", alg), logInt("keySize", keySize)});
    const bool exchange =
        tmplGetBool(privateTemplate, CKA_DECRYPT, true) || tmplGetBool(privateTemplate, CKA_DERIVE, true);
    if (isPublicKey(privateTemplate)) return log.leave(CKR_ATTRIBUTE_VALUE_INVALID);
    if (refusesDestruction(&privateTemplate) || refusesDestruction(publicTemplate)) {
        return log.leave(CKR_ATTRIBUTE_READ_ONLY);
    }
    Placement placement;
    VX_TRY(log, placementOf(ctx, privateTemplate, placement));
    const KeyUsage usage = exchange ? KeyUsage::Exchange : KeyUsage::Signature;
    const KeySpec spec = keySpecFromAlg(valueOf(usage), alg == KeyAlg::Rsa ? 0 : 1, keySize);
    if (spec == KeySpec::None) return log.leave(CKR_KEY_SIZE_RANGE);
    if (publicExponent != kRsaExponentF4) {
        return log.fail(CKR_ARGUMENTS_BAD, "Exponent not valid", {logInt("exponent", publicExponent)});
    }

    KeyId keyId = 0;
    ContainerIndex index = 0;
    const NewKey key = {.creation = KeyCreation::Generate, .keySize = keySize, .keySpec = spec};
    const VxResult result = createKey(ctx, placement, key, keyId, index);
    const NrvObjectHandle handle = privateKeyHandle(spec, index);
    if (result != VXR_OK) {
        (void)nrv_checkLogoutAfterUse(ctx, handle, placement.role);
        return log.leave(result);
    }
    privateKey = handle;
    if (publicKey != nullptr) *publicKey = publicKeyHandle(spec, index);
    log.add({logHex("*hPrv", privateKey), logHex("(hPub ? *hPub : 0)", publicKey ? valueOf(*publicKey) : 0)});
    return log.leave(VXR_OK);
}

VxResult nrv_importRsaPrvKey(NrvContext& ctx, const PkcsTemplate& tmpl, NrvObjectHandle& handle) {
    LogScope log(kModule, __func__);
    return log.leave(importRsa(ctx, tmpl, handle));
}

VxResult nrv_importEccPrvKey(NrvContext& ctx, const PkcsTemplate& tmpl, NrvObjectHandle& handle) {
    LogScope log(kModule, __func__);
    return log.leave(importEc(ctx, tmpl, handle));
}

VxResult nrv_generateKeyPair(NrvContext& ctx, uint16_t keySize, const PkcsTemplate& privateTemplate,
                             uint32_t publicExponent, NrvObjectHandle& privateKey, const PkcsTemplate* publicTemplate,
                             NrvObjectHandle* publicKey) {
    LogScope log("nrv_engine", __func__, {logInt("keySize", keySize)});
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    return log.leave(nrv_genKeyPair(ctx, KeyAlg::Rsa, keySize, privateTemplate, publicExponent, privateKey,
                                    publicTemplate, publicKey));
}

VxResult nrv_generateEcKeyPair(NrvContext& ctx, std::string_view curveOid, NrvObjectHandle& privateKey,
                               const PkcsTemplate& privateTemplate, const PkcsTemplate* publicTemplate,
                               NrvObjectHandle* publicKey) {
    LogScope log("nrv_engine", __func__, {logString("curve", curveOid)});
    const auto bits = static_cast<uint16_t>(ecCurveBits(curveOid));
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    return log.leave(
        nrv_genKeyPair(ctx, KeyAlg::Ec, bits, privateTemplate, kRsaExponentF4, privateKey, publicTemplate, publicKey));
}

VxResult nrv_createObject(NrvContext& ctx, const PkcsTemplate& tmpl, NrvObjectHandle& handle) {
    LogScope log("nrv_engine", __func__);
    const uint32_t objectClass = tmplGetULong(tmpl, CKA_CLASS, UINT32_MAX);
    const uint32_t keyType = tmplGetULong(tmpl, CKA_KEY_TYPE, UINT32_MAX);
    VX_TRY(log, nrv_checkValidFormatInternal(ctx));
    CardPropertiesRecord props;
    VX_TRY(log, nrv_readCardProps_Ex(ctx, props, ctx.facts.isVirtual ? CardPropsSource::Card : CardPropsSource::Cache));
    if (props.readOnly != 0) return log.leave(CKR_TOKEN_WRITE_PROTECTED);
    if (refusesDestruction(&tmpl)) return log.leave(CKR_ATTRIBUTE_READ_ONLY);
    VX_TRY(log, nrv_ensureLoginRole(ctx, NrvRole::User, true));

    NrvObjectHandle created{};
    if (objectClass == CKO_CERTIFICATE) {
        VX_TRY(log, nrv_createCertificate(ctx, tmpl, created));
        handle = created;
        log.add({logHex("*handle", handle)});
        return log.leave(VXR_OK);
    }
    if (objectClass != CKO_PRIVATE_KEY || (keyType != CKK_RSA && keyType != CKK_EC)) {
        return log.leave(CKR_TEMPLATE_INCONSISTENT);
    }
    VX_TRY(log, keyType == CKK_RSA ? importRsa(ctx, tmpl, created) : importEc(ctx, tmpl, created));
    handle = created;
    log.add({logHex("*handle", handle)});
    return log.leave(VXR_OK);
}
