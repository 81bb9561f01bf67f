// The attributes of the containers' keys. Each comes from the container's record, the card's key or the container's
// certificate as it is asked for; the public parts and flags that the card reports are kept in the public cache.
#include "CRYPTO/curves.h"
#include "Norvane/containers/cert_objects.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/container_map.h"
#include "Norvane/containers/containers_info.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/containers/object_deletion.h"
#include "Norvane/containers/public_keys.h"
#include "Norvane/objects/container_objects.h"
#include "Norvane/pin/pin_links.h"
#include "TOOL/base/text_encoding.h"
#include "cache/cache.h"
#include "data/ec_encoding.h"
#include "data/x509.h"
#include "log/log.h"
#include "pcsc/reader_driver.h"

namespace {

constexpr const char* kModule = "nrv_FormaFiles";  // the log module as traces have always spelt it

constexpr uint8_t kExponentShort[] = {0x01, 0x00, 0x01};
constexpr uint8_t kExponentLong[] = {0x00, 0x01, 0x00, 0x01};
constexpr size_t kPointLengthLimit = 128;

// What every attribute of one key needs: the container's record and the card's key.
struct KeyFacts {
    NrvObjectHandle handle;
    ContainerKey key;
};

VxResult keyFacts(NrvContext& ctx, NrvObjectHandle handle, KeyFacts& facts) {
    facts.handle = handle;
    const VxResult result = nrv_getKeyId(ctx, {.container = indexOf(handle), .keySpec = keySpecOf(handle)}, facts.key);
    return result == CKR_ARGUMENTS_BAD ? VXR_BAD_ARGUMENT : result;
}

bool isReadOnly(const KeyFacts& facts) {
    return nrv_isReadOnlyContainer(facts.key.record);
}

bool hasSignatureSlot(const ContainersInfoRecord& record) {
    return record.signature.bit_size != 0;
}

bool isSignatureSpec(KeySpec spec) {
    return usageOf(spec) == KeyUsage::Signature;
}

// The certificate of the key's usage in its container; empty when there is none.
VxResult containerCertificate(NrvContext& ctx, const KeyFacts& facts, Buffer& certificate) {
    const CertFileNames names =
        nrv_formatContIndexToCertName(indexOf(facts.handle), usageOf(keySpecOf(facts.handle)), false);
    FileDir files;
    VX_TRY(nrv_listMscpFiles(ctx, files));
    const std::optional<size_t> place = nrv_findEF(files, kMscpDir, names.mscp.view());
    if (!place) {
        certificate.clear();
        return VXR_OK;
    }
    return nrv_readCertificateObj(ctx, files[*place], certificate);
}

VxResult putCertificateDate(NrvContext& ctx, const KeyFacts& facts, PkcsAttr& attr) {
    Buffer certificate;
    VX_TRY(containerCertificate(ctx, facts, certificate));
    int64_t time = 0;
    const bool known =
        !certificate.empty() && (attr.type == CKA_START_DATE ? x509GetNotBefore(certificate.view(), time)
                                                             : x509GetNotAfter(certificate.view(), time));
    PkcsDate date{};
    if (known && pkcsTimeToDate(date, time)) {
        attrPutValue(attr, date);
    } else {
        attrPutValue(attr, PkcsDate{});
    }
    return VXR_OK;
}

VxResult putKeyRole(NrvContext& ctx, const KeyFacts& facts, PkcsAttr& attr) {
    UserType userType = CKU_USER;
    VX_TRY(nrv_getKeyRoleID(ctx, facts.handle, userType));
    attrPutULong(attr, userType);
    return VXR_OK;
}

VxResult putLocal(NrvContext& ctx, const KeyFacts& facts, PkcsAttr& attr) {
    bool generated = false;
    VX_TRY(nrv_isKeyGenerated(ctx, facts.handle, generated));
    attrPutULong(attr, generated ? 1 : 0);
    return VXR_OK;
}

// The rows that RSA keys of both kinds answer alike. False for a type that they do not know.
VxResult rsaKeyAttr(NrvContext& ctx, const KeyFacts& facts, PkcsAttr& attr, bool& known) {
    known = true;
    const ContainerIndex index = indexOf(facts.handle);
    switch (attr.type) {
        case CKA_TOKEN: attrPutULong(attr, 1); return VXR_OK;
        case VXCKA_CONTAINER_INDEX: attrPutULong(attr, index); return VXR_OK;
        case CKA_MODIFIABLE:
        case VXCKA_DESTROYABLE: attrPutULong(attr, isReadOnly(facts) ? 0 : 1); return VXR_OK;
        case VXCKA_CAPI_KEYSIGNATURE: attrPutULong(attr, hasSignatureSlot(facts.key.record) ? 1 : 0); return VXR_OK;
        case VXCKA_CAPI_KEY_CONTAINER: return nrv_getContainerNameFull(ctx, index, attr);
        case VXCKA_PIN_ROLE_ID: return putKeyRole(ctx, facts, attr);
        case CKA_START_DATE:
        case CKA_END_DATE: return putCertificateDate(ctx, facts, attr);
        case VXCKA_ALWAYS_LOGIN_USER:
            attrPutULong(attr, ctx.facts.isCC && isSignatureSpec(facts.key.keySpec) ? 1 : 0);
            return VXR_OK;
        default: break;
    }
    // The rest is the card's word on its key.
    if (attr.type != CKA_MODULUS && attr.type != CKA_MODULUS_BITS && attr.type != CKA_PUBLIC_EXPONENT &&
        attr.type != CKA_LOCAL && attr.type != VXCKA_KEY_TOUCH_SENSE_PROTECT) {
        known = false;
        return VXR_OK;
    }
    if (facts.key.keyAlg != KeyAlg::Rsa) return CKR_KEY_HANDLE_INVALID;
    switch (attr.type) {
        case CKA_MODULUS: {
            Buffer modulus;
            VX_TRY(nrv_getRsaModulus(ctx, facts.key.keyId, facts.key.keySpec, modulus));
            attrPutValue(attr, modulus.view());
            return VXR_OK;
        }
        case CKA_MODULUS_BITS: {
            Buffer modulus;
            VX_TRY(nrv_getRsaModulus(ctx, facts.key.keyId, facts.key.keySpec, modulus));
            attrPutULong(attr, static_cast<uint32_t>(modulus.size() * 8));
            return VXR_OK;
        }
        case CKA_PUBLIC_EXPONENT:
            if (attr.capacity == sizeof kExponentShort) {
                attrPutValue(attr, kExponentShort);
                return VXR_OK;
            }
            if (attr.capacity < sizeof kExponentLong) return CKR_BUFFER_TOO_SMALL;
            attrPutValue(attr, kExponentLong);
            return VXR_OK;
        case CKA_LOCAL: return putLocal(ctx, facts, attr);
        default: attrPutULong(attr, nrv_isKeyProtectedTS(ctx, facts.key.keyId) ? 1 : 0); return VXR_OK;
    }
}

// The point as the card keeps it, and the size of its curve.
struct EcPoint {
    Buffer point;
    uint32_t bits = 0;
};

VxResult ecPointOf(NrvContext& ctx, const KeyFacts& facts, EcPoint& ec) {
    if (facts.key.keyAlg != KeyAlg::Ec) return CKR_OBJECT_HANDLE_INVALID;
    VX_TRY(nrv_getEccPubKey(ctx, facts.key.keyId, ec.point));
    const size_t length = ec.point.size();
    if (length < 3) return CKR_DEVICE_ERROR;
    ec.bits = static_cast<uint32_t>(length <= kPointLengthLimit ? (length - 1) / 2 * 8 : (length - 2) / 2 * 8 + 1);
    return VXR_OK;
}

VxResult putEcParams(NrvContext& ctx, const KeyFacts& facts, PkcsAttr& attr) {
    EcPoint ec;
    VX_TRY(ecPointOf(ctx, facts, ec));
    const NrvEccDomain* domain = nrv_eccCurve_byBits(ec.bits);
    if (domain == nullptr) return CKR_DEVICE_ERROR;
    attrPutValue(attr, domain->oid);
    return VXR_OK;
}

VxResult putEcPoint(NrvContext& ctx, const KeyFacts& facts, PkcsAttr& attr) {
    EcPoint ec;
    VX_TRY(ecPointOf(ctx, facts, ec));
    EcPointElement element;
    if (!derWriteEcPoint(ec.bits, ecPointCoordinates(ec.point.view()), element)) return CKR_DEVICE_ERROR;
    attrPutValue(attr, element);
    return VXR_OK;
}

// The rows that elliptic-curve keys of both kinds answer alike.
VxResult ecKeyAttr(NrvContext& ctx, const KeyFacts& facts, PkcsAttr& attr, bool& known) {
    known = true;
    const ContainerIndex index = indexOf(facts.handle);
    switch (attr.type) {
        case CKA_TOKEN: attrPutULong(attr, 1); return VXR_OK;
        case CKA_KEY_TYPE: attrPutULong(attr, CKK_EC); return VXR_OK;
        case CKA_LOCAL: return putLocal(ctx, facts, attr);
        case CKA_KEY_GEN_MECHANISM: attrPutULong(attr, CK_UNAVAILABLE_INFORMATION); return VXR_OK;
        case CKA_EC_PARAMS: return putEcParams(ctx, facts, attr);
        case CKA_EC_POINT: return putEcPoint(ctx, facts, attr);
        case CKA_WRAP_TEMPLATE:
        case CKA_UNWRAP_TEMPLATE:
        case CKA_ALLOWED_MECHANISMS: attrPutValue(attr, {}); return VXR_OK;
        case VXCKA_KSP:
        case VXCKA_DESTROYABLE: attrPutULong(attr, 1); return VXR_OK;
        case VXCKA_CONTAINER_INDEX: attrPutULong(attr, index); return VXR_OK;
        case VXCKA_KEY_TOUCH_SENSE_PROTECT:
            attrPutULong(attr, nrv_isKeyProtectedTS(ctx, facts.key.keyId) ? 1 : 0);
            return VXR_OK;
        case CKA_START_DATE:
        case CKA_END_DATE: return putCertificateDate(ctx, facts, attr);
        case VXCKA_CAPI_KEY_CONTAINER: return nrv_getContainerNameFull(ctx, index, attr);
        case CKA_MODIFIABLE: attrPutULong(attr, isReadOnly(facts) ? 0 : 1); return VXR_OK;
        case VXCKA_PIN_ROLE_ID: return putKeyRole(ctx, facts, attr);
        default: known = false; return VXR_OK;
    }
}

bool isCCKeyAnswer(NrvContext& ctx, NrvObjectHandle handle) {
    bool isCC = false;
    return nrv_isCCKey(ctx, handle, isCC) == VXR_OK && isCC;
}

VxResult unknownType(PkcsAttr& attr) {
    attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID);
    return VXR_OK;
}

// A card without a link file links no role with the user.
VxResult isLinkedWithUser(NrvContext& ctx, NrvRole role, bool& linked) {
    linked = false;
    const VxResult valid = nrv_pinLinkCheckConfig(ctx);
    if (valid == VXR_NOT_FOUND) return VXR_OK;
    VX_TRY(valid);
    PinLink link;
    VX_TRY(nrv_pinLinkGetRoleLink(ctx, role, link));
    linked = link.inUse() && link.involves(NrvRole::User);
    return VXR_OK;
}

}  // namespace

VxResult nrv_formatRsaPubKeyAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr) {
    KeyFacts facts;
    VX_TRY(keyFacts(ctx, handle, facts));
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_PUBLIC_KEY); return VXR_OK;
        case CKA_PRIVATE:
        case CKA_TRUSTED:
        case CKA_KEY_TYPE:
        case VXCKA_KSP:
        case CKA_VERIFY_RECOVER:
        case CKA_DERIVE: attrPutULong(attr, 0); return VXR_OK;
        case CKA_ENCRYPT:
        case CKA_WRAP: {
            if (!facts.key.record.is_used) return CKR_KEY_HANDLE_INVALID;
            const bool exchange =
                !isSignatureSpec(keySpecOf(handle)) && facts.key.record.exchange.key_spec == KeySpec::RsaExchange;
            attrPutULong(attr, exchange ? 1 : 0);
            return VXR_OK;
        }
        case CKA_VERIFY: attrPutULong(attr, 1); return VXR_OK;
        case CKA_KEY_GEN_MECHANISM: attrPutULong(attr, CK_UNAVAILABLE_INFORMATION); return VXR_OK;
        case CKA_WRAP_TEMPLATE: attrPutValue(attr, {}); return VXR_OK;
        default: break;
    }
    bool known = false;
    VX_TRY(rsaKeyAttr(ctx, facts, attr, known));
    return known ? VXR_OK : unknownType(attr);
}

VxResult nrv_formatRsaPrvKeyAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr) {
    KeyFacts facts;
    VX_TRY(keyFacts(ctx, handle, facts));
    const bool exchange = !isSignatureSpec(keySpecOf(handle));
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_PRIVATE_KEY); return VXR_OK;
        case CKA_PRIVATE:
        case CKA_SENSITIVE:
        case CKA_SIGN:
        case CKA_NEVER_EXTRACTABLE:
        case CKA_ALWAYS_SENSITIVE: attrPutULong(attr, 1); return VXR_OK;
        case CKA_KEY_TYPE:
        case CKA_SIGN_RECOVER:
        case CKA_EXTRACTABLE:
        case CKA_WRAP_WITH_TRUSTED:
        case VXCKA_KSP: attrPutULong(attr, 0); return VXR_OK;
        case CKA_DECRYPT:
        case CKA_UNWRAP: attrPutULong(attr, exchange ? 1 : 0); return VXR_OK;
        case CKA_KEY_GEN_MECHANISM: attrPutULong(attr, CK_UNAVAILABLE_INFORMATION); return VXR_OK;
        case CKA_UNWRAP_TEMPLATE: attrPutValue(attr, {}); return VXR_OK;
        case VXCKA_IDSIGN: attrPutULong(attr, isCCKeyAnswer(ctx, handle) ? 1 : 0); return VXR_OK;
        case CKA_ALWAYS_AUTHENTICATE:
            if (ctx.facts.isCC && isCCKeyAnswer(ctx, handle)) {
                attrPutULong(attr, 1);
                return VXR_OK;
            }
            break;
        default: break;
    }
    bool known = false;
    VX_TRY(rsaKeyAttr(ctx, facts, attr, known));
    return known ? VXR_OK : unknownType(attr);
}

VxResult nrv_formatEccPubKeyAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr) {
    if (ctx.facts.isNet) return CKR_OBJECT_HANDLE_INVALID;
    KeyFacts facts;
    VX_TRY(keyFacts(ctx, handle, facts));
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_PUBLIC_KEY); return VXR_OK;
        case CKA_PRIVATE:
        case CKA_TRUSTED:
        case CKA_SENSITIVE: attrPutULong(attr, 0); return VXR_OK;
        case CKA_VALUE: attrPutULong(attr, CK_UNAVAILABLE_INFORMATION); return VXR_OK;
        case CKA_VERIFY:
        case CKA_EXTRACTABLE: attrPutULong(attr, 1); return VXR_OK;
        default: break;
    }
    bool known = false;
    VX_TRY(ecKeyAttr(ctx, facts, attr, known));
    return known ? VXR_OK : unknownType(attr);
}

VxResult nrv_formatECCPrvKeyAttr(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr) {
    if (ctx.facts.isNet) return CKR_OBJECT_HANDLE_INVALID;
    KeyFacts facts;
    VX_TRY(keyFacts(ctx, handle, facts));
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_PRIVATE_KEY); return VXR_OK;
        case CKA_PRIVATE:
        case CKA_SENSITIVE:
        case CKA_SIGN:
        case CKA_NEVER_EXTRACTABLE:
        case CKA_ALWAYS_SENSITIVE: attrPutULong(attr, 1); return VXR_OK;
        case CKA_VALUE: attrSetError(attr, CKR_ATTRIBUTE_SENSITIVE); return VXR_OK;
        case CKA_SIGN_RECOVER:
        case CKA_UNWRAP:
        case CKA_EXTRACTABLE:
        case CKA_WRAP_WITH_TRUSTED:
        case VXCKA_ALWAYS_LOGIN_USER: attrPutULong(attr, 0); return VXR_OK;
        case CKA_DERIVE: attrPutULong(attr, isSignatureSpec(keySpecOf(handle)) ? 0 : 1); return VXR_OK;
        case VXCKA_IDSIGN: attrPutULong(attr, isCCKeyAnswer(ctx, handle) ? 1 : 0); return VXR_OK;
        case CKA_ALWAYS_AUTHENTICATE:
            attrPutULong(attr, ctx.facts.isCC && isCCKeyAnswer(ctx, handle) ? 1 : 0);
            return VXR_OK;
        case VXCKA_CAPI_KEYSIGNATURE: attrPutULong(attr, hasSignatureSlot(facts.key.record) ? 1 : 0); return VXR_OK;
        default: break;
    }
    bool known = false;
    VX_TRY(ecKeyAttr(ctx, facts, attr, known));
    return known ? VXR_OK : unknownType(attr);
}

VxResult nrv_getKeyRoleID(NrvContext& ctx, NrvObjectHandle handle, UserType& userType) {
    ContainerKey key;
    VX_TRY(nrv_getKeyId(ctx, {.container = indexOf(handle), .keySpec = keySpecOf(handle)}, key));
    if (key.role == NrvRole::User) {
        userType = CKU_USER;
        return VXR_OK;
    }
    // A role whose PIN is the user's, through a link, is logged in with the user.
    bool linkedWithUser = false;
    VX_TRY(isLinkedWithUser(ctx, key.role, linkedWithUser));
    userType = linkedWithUser ? CKU_USER : nrv_roleToUserType(key.role);
    return VXR_OK;
}

VxResult nrv_isKeyGenerated(NrvContext& ctx, NrvObjectHandle handle, bool& generated) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    ContainerKey key;
    VX_TRY(log, nrv_getKeyId(ctx, {.container = indexOf(handle), .keySpec = keySpecOf(handle)}, key));
    const CacheName entry = cacheName("isKG_%X", key.keyId);
    uint32_t cached = 0;
    if (vxCacheGetU32(ctx.publicCache, entry, cached) == VXR_OK) {
        generated = cached != 0;
        return log.leave(VXR_OK);
    }
    bool answer = false;
    const VxResult asked = ctx.facts.isNet ? VXR_NOT_SUPPORTED : nrvmd_getKeyGenInfo(ctx, key.keyId, answer);
    // A card that was not heard says nothing of the key, and its record does not stand in for it.
    if (isTransportFailure(asked)) return log.leave(asked);
    if (asked != VXR_OK) {
        // The container's record says what the card cannot.
        if (!key.record.is_used) return log.leave(CKR_KEY_HANDLE_INVALID);
        const ContainerKeySlot& slot = isSignatureSpec(key.keySpec) ? key.record.signature : key.record.exchange;
        answer = (slot.is_obkg & 0x01U) != 0;
    }
    (void)vxCacheSetU32(ctx.publicCache, entry, answer ? 1 : 0);
    generated = answer;
    log.add({logInt("*isKeyGen", generated)});
    return log.leave(VXR_OK);
}

VxResult nrv_getContainerNameFull(NrvContext& ctx, ContainerIndex index, PkcsAttr& attr) {
    ContainersInfoRecord record;
    VX_TRY(nrv_getContainerInfo(ctx, index, record));
    if (!record.is_used) return CKR_FUNCTION_FAILED;
    ContainersMap map;
    VX_TRY(nrv_getContainersMap(ctx, map));
    if (index >= map.count()) {
        attrPutValue(attr, {});
        return VXR_OK;
    }
    const ContainerMapRecord mapped = map.record(index);
    FixedString<kContainerNameChars * 2 + 1> name;
    if (!utf16ToAnsi(mapped.guid.view(), name)) return CKR_FUNCTION_FAILED;
    attrPutText(attr, name.view());
    return VXR_OK;
}
