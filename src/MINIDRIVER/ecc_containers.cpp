// Making the elliptic-curve keys of the containers: generated on the card, or imported from CNG's private-key blob.
#include "CRYPTO/curves.h"
#include "CRYPTO/ecc.h"
#include "CRYPTO/hash.h"
#include "MINIDRIVER/container_keys.h"
#include "MINIDRIVER/ecc_keys.h"
#include "MINIDRIVER/login_state.h"
#include "PKCS11/token/crypto_policy.h"
#include "TOOL/base/byte_reader.h"
#include "data/ec_encoding.h"
#include "data/template_rules.h"
#include "log/log.h"
#include "windows/caller_memory.h"

namespace {

constexpr const char* kModule = "cmECC";

constexpr size_t kBlobHeader = 8;  // magic and field size
constexpr uint32_t kLargestCurve = 521;

// A copy of the caller's private-key blob: theirs stays as it is, and cannot change under us.
struct ImportedKey {
    Buffer copy;
    DWORD keySpec = 0;
    ByteView coordinates;  // X || Y
    ByteView privateValue;
};

// The key spec that a private blob's magic stands for, and its curve; null for any other magic.
const EcCurveInfo* curveOfPrivateMagic(uint32_t magic, DWORD& keySpec) {
    for (const EcCurveInfo& curve : ecCurves()) {
        const bool ecdsa = magic == curve.ecdsa.privateMagic;
        if (!ecdsa && magic != curve.ecdh.privateMagic) continue;
        const KeyUsage usage = ecdsa ? KeyUsage::Signature : KeyUsage::Exchange;
        keySpec = valueOf(keySpecFromAlg(valueOf(usage), valueOf(KeyAlg::Ec), static_cast<uint16_t>(curve.bits)));
        return &curve;
    }
    return nullptr;
}

// A value that does not belong to the point would take the old key's place and make signatures that nobody can verify,
// or agree on secrets that the peer cannot compute. A signature on the host shows that they belong together.
VxResult checkKeyPair(const EcCurveInfo& curve, const ImportedKey& key) {
    EcPointBytes point;
    if (!point.assign({&kUncompressedPoint, 1}) || !point.append(key.coordinates)) return SCARD_E_INVALID_PARAMETER;
    ByteArray<kSha256Size> probe{};
    probe.fill(0x5A);
    EcSignature signature;
    if (eccSwSign(curve.domain, point.view(), key.privateValue, probe, signature) != VXR_OK ||
        eccSwVerify(curve.domain, point.view(), signature.view(), probe) != VXR_OK) {
        logMessage("The private value does not belong to the public point");
        return SCARD_E_INVALID_PARAMETER;
    }
    return VXR_OK;
}

VxResult readPrivateKeyBlob(const BYTE* data, ImportedKey& key) {
    if (data == nullptr || !callerCanRead(data, kBlobHeader)) return SCARD_E_INVALID_PARAMETER;
    ByteReader header({data, kBlobHeader});
    uint32_t magic = 0;
    uint32_t size = 0;
    if (!header.le32(magic) || !header.le32(size)) return SCARD_E_INVALID_PARAMETER;
    const EcCurveInfo* curve = curveOfPrivateMagic(magic, key.keySpec);
    if (curve == nullptr || size != curve->domain.fieldSize()) return SCARD_E_INVALID_PARAMETER;
    const size_t total = kBlobHeader + 3 * size;
    if (!callerCanRead(data, total)) return SCARD_E_INVALID_PARAMETER;
    VX_TRY(key.copy.assign({data, total}));
    ByteReader in(key.copy.view().subspan(kBlobHeader));
    if (!in.bytes(2 * size, key.coordinates) || !in.bytes(size, key.privateValue)) return SCARD_E_INVALID_PARAMETER;
    // 66 bytes hold more than the 521 bits of the curve's numbers.
    if (curve->bits == kLargestCurve && key.privateValue[0] > 1) {
        logMessage(
            "The first byte of value of ECC521 curve has to be either 0x00 or 0x01 when provided value length is "
            "66 bytes",
            {logInt("dwKeySize", size), logHex("first byte", key.privateValue[0])});
        return SCARD_E_INVALID_PARAMETER;
    }
    return checkKeyPair(*curve, key);
}

// The private-key template of a container's key. An ECDSA key signs; an ECDH key only agrees.
VxResult keyTemplate(const CmNewKey& key, const EcCurveInfo& curve, std::string_view id, PkcsTemplate& tmpl) {
    return tmplAdd(tmpl, {{CKA_TOKEN, true},
                          {CKA_PRIVATE, true},
                          {CKA_CLASS, CKO_PRIVATE_KEY},
                          {CKA_KEY_TYPE, CKK_EC},
                          {CKA_ID, id},
                          {VXCKA_CAPI_KEY_CONTAINER, std::string_view{}},
                          {CKA_SIGN, true},
                          {CKA_SIGN_RECOVER, true},
                          {VXCKA_CAPI_KEYSIGNATURE, key.signature},
                          {CKA_DERIVE, !key.signature},
                          {CKA_DECRYPT, false},
                          {CKA_UNWRAP, false},
                          {CKA_EXTRACTABLE, false},
                          {CKA_SENSITIVE, true},
                          {CKA_EC_PARAMS, curve.domain.oid}});
}

VxResult addKeyValues(const ImportedKey& imported, const EcCurveInfo& curve, PkcsTemplate& tmpl) {
    EcPointElement point;
    if (!derWriteEcPoint(curve.bits, imported.coordinates, point)) return SCARD_E_INVALID_PARAMETER;
    return tmplAdd(tmpl, {{CKA_VALUE, imported.privateValue}, {CKA_EC_POINT, ByteView(point)}});
}

VxResult addPlacement(const CmNewKey& key, PkcsTemplate& tmpl) {
    return tmplAddGiven(
        tmpl, {{VXCKA_PIN_ROLE_ID, cmPinIdToUserType(key.pinId)}, {VXCKA_CONTAINER_INDEX, uint32_t{key.index}}});
}

VxResult makeKey(Token& token, const EcCurveInfo& curve, const PkcsTemplate& tmpl, bool import) {
    NrvObjectHandle handle = NrvObjectHandle::None;
    if (import) return token.model->createObject(token, tmpl, handle);
    if (token.model->generateEcKeyPair == nullptr) return SCARD_E_UNSUPPORTED_FEATURE;
    return token.model->generateEcKeyPair(token, curve.oid, handle, tmpl, nullptr, nullptr);
}

}  // namespace

VxResult cmCheckEccKeySize(Token& token, uint32_t bits) {
    KeySizeInfo info;
    if (getTokenKeySizeInfo(token, CKK_EC, info) != VXR_OK || bits < info.minSize || bits > info.maxSize) {
        return SCARD_E_UNSUPPORTED_FEATURE;
    }
    return VXR_OK;
}

VxResult cmCreateContainerEcc(Token& token, ContainerIndex index, DWORD flags, DWORD keySpec, DWORD keySize,
                              const BYTE* keyData, PIN_ID pinId) {
    LogScope log(kModule, __func__, {logInt("index", index), logInt("keySpec", keySpec), logInt("pinId", pinId)});
    if (!isValidPinId(pinId)) return log.leave(SCARD_E_INVALID_PARAMETER);
    if (!cmUserAuthenticated(token)) return log.leave(SCARD_W_SECURITY_VIOLATION);

    // Everything that can be checked is checked before the container's old key goes.
    const bool import = flags == CARD_CREATE_CONTAINER_KEY_IMPORT;
    ImportedKey imported;
    if (import) {
        VX_TRY(log, readPrivateKeyBlob(keyData, imported));
        keySpec = imported.keySpec;
    }
    bool isEcdsa = false;
    const EcCurveInfo* curve = nullptr;
    VX_TRY(log, cmEccCurveByKeySpec(keySpec, isEcdsa, curve));
    if (!import && keySize != 0 && keySize != curve->bits) return log.leave(SCARD_E_INVALID_PARAMETER);
    log.message("ECC key size", {logInt("dwKeySize", curve->bits)});
    VX_TRY(log, cmCheckEccKeySize(token, curve->bits));

    const CmNewKey key = {.index = index, .signature = isEcdsa, .bits = curve->bits, .pinId = pinId, .alg = KeyAlg::Ec};
    CmKeyIdText id{};
    VX_TRY(log, cmNewKeyId(id));
    PkcsTemplate tmpl;
    VX_TRY(log, keyTemplate(key, *curve, {id.data(), 16}, tmpl));
    if (import) VX_TRY(log, addKeyValues(imported, *curve, tmpl));
    VX_TRY(log, addPlacement(key, tmpl));
    const TemplateUse use = import ? TemplateUse::Create : TemplateUse::Generate;
    VX_TRY(log, pkcsValidateTemplate(tmpl, CKO_PRIVATE_KEY, CKK_EC, use));
    VX_TRY(log, cmCheckNeededLogin(token, key, LoginNow::NeverAsk));

    VX_TRY(log, cmDeleteContainerKey(token, key.signature, index));
    // The engine removes a key that it made when a later step of the creation fails; nothing else is to be undone.
    return log.leave(cmMapCreationFailure(makeKey(token, *curve, tmpl, import), pinId));
}
