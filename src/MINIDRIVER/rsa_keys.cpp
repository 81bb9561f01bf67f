/*
 * Finds the RSA or elliptic-curve key of a container and turns its public half into the blob that
 * CryptoAPI callers expect. A lookup goes through the token's engine table to a handle, then to
 * the card's key record, and the resulting CmKey feeds the modulus and blob builders without a
 * second lookup. Removal calls go straight to the engine, with a missing table or entry reported
 * as an invalid parameter. The size check compares a requested length with the limits that the
 * token reports for RSA.
 */
#include "MINIDRIVER/rsa_keys.h"

#include "MINIDRIVER/csp_buffer.h"
#include "MINIDRIVER/ecc_keys.h"
#include "Norvane/containers/public_keys.h"
#include "Norvane/keys/key_requests.h"
#include "PKCS11/token/crypto_policy.h"
#include "TOOL/base/byte_writer.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "cmRSA";

constexpr uint8_t kPublicKeyBlob = 0x06;
constexpr uint8_t kBlobVersion = 0x02;
constexpr uint32_t kMagicRsa1 = 0x31415352;  // "RSA1"
constexpr size_t kPublicBlobHeader = 20;

VxResult mdOps(Token& token, const NrvMdOps*& md) {
    md = token.md;
    if (md == nullptr || md->getKeyHandle == nullptr) {
        logMessage("cmPkiGetKeyEx - Invalid cardmdEngine");
        return SCARD_E_INVALID_PARAMETER;
    }
    return VXR_OK;
}

// The header's 20 bytes are little-endian fields, and the modulus follows them with its least
// significant byte first. A 2048-bit key has a 256-byte modulus, so the blob takes 276 bytes and
// its length field says 2048.
VxResult buildRsaPublicKeyBlob(Token& token, const CmKey& key, bool signature, CspBuffer& blob) {
    Buffer modulus;
    VX_TRY(cmGetModulus(token, key, modulus));
    VX_TRY(blob.allocate(kPublicBlobHeader + modulus.size()));
    // The card takes no other exponent (key_requests.h), so none is asked of it.
    const bool written = ByteWriter(blob.bytes())
                             .u8(kPublicKeyBlob)
                             .u8(kBlobVersion)
                             .le16(0)
                             .le32(cmRsaAlgId(signature))
                             .le32(kMagicRsa1)
                             .le32(static_cast<uint32_t>(modulus.size() * 8))
                             .le32(kRsaExponentF4)
                             .bytes(modulus.view())
                             .ok();
    if (!written) return VXR_BUFFER_TOO_SMALL;
    // The modulus arrives big-endian, so the part behind the header is turned round in place; the
    // header is already in its final order.
    memReverse(blob.bytes().subspan(kPublicBlobHeader));
    return VXR_OK;
}

}  // namespace

VxResult cmPkiGetKeyEx(Token& token, ContainerIndex index, bool signature, CmKey& key) {
    LogScope log(kModule, __func__, {logInt("index", index), logInt("signature", signature)});
    const NrvMdOps* md = nullptr;
    VX_TRY(log, mdOps(token, md));
    NrvObjectHandle handle = NrvObjectHandle::None;
    PinId pinId = kPinIdUser;
    const VxResult result = md->getKeyHandle(token, index, signature, handle, &pinId);
    if (result == VXR_NOT_FOUND) return log.leave(SCARD_E_NO_KEY_CONTAINER);
    VX_TRY(log, result);
    if (keySpecOf(handle) == KeySpec::None) return log.leave(SCARD_E_NO_KEY_CONTAINER);
    CardKey card;
    const VxResult resolved = nrvKeyOfHandle(token, handle, card);
    if (resolved == VXR_NOT_FOUND) return log.leave(SCARD_E_NO_KEY_CONTAINER);
    VX_TRY(log, resolved);
    // Assigned after the last step that can fail, so the caller's record stays untouched on an
    // error.
    key = {card, pinId};
    log.add({logHex("handle", valueOf(key.handle)), logInt("pinId", key.pinId)});
    return log.leave(VXR_OK);
}

VxResult cmGetModulus(Token& token, const CmKey& key, Buffer& modulus) {
    VX_TRY(nrv_getRsaModulus(token, key.keyId, keySpecOf(key.handle), modulus));
    // A modulus of another length than the container says would make blobs and signatures of the wrong size.
    if (modulus.size() * 8 != key.keySize) return CKR_DEVICE_ERROR;
    return VXR_OK;
}

VxResult cmDeleteContainerKey(Token& token, bool signature, ContainerIndex index) {
    LogScope log(kModule, __func__, {logInt("index", index), logInt("signature", signature)});
    if (token.md == nullptr || token.md->deleteContainerKey == nullptr) return log.leave(SCARD_E_INVALID_PARAMETER);
    return log.leave(token.md->deleteContainerKey(token, index, signature));
}

VxResult cmClearKeySlot(Token& token, bool signature, ContainerIndex index) {
    LogScope log(kModule, __func__, {logInt("index", index), logInt("signature", signature)});
    if (token.md == nullptr || token.md->clearKeySlot == nullptr) return log.leave(SCARD_E_INVALID_PARAMETER);
    return log.leave(token.md->clearKeySlot(token, index, signature));
}

VxResult cmDeleteContainer(Token& token, ContainerIndex index) {
    LogScope log(kModule, __func__, {logInt("index", index)});
    if (token.md == nullptr || token.md->deleteContainer == nullptr) return log.leave(SCARD_E_INVALID_PARAMETER);
    return log.leave(token.md->deleteContainer(token, index));
}

VxResult cmGetContainerPublicKey(Token& token, bool signature, ContainerIndex index, BYTE*& blob, DWORD& size) {
    CmKey key;
    VX_TRY(cmPkiGetKeyEx(token, index, signature, key));
    CspBuffer built(*token.card);
    // The handle's class picks the blob's form, since a container's key may be of either kind.
    if (classOf(key.handle) == ObjectClass::EcPrivateKey) {
        VX_TRY(cmBuildEccPublicKeyBlob(token, key, built));
    } else {
        VX_TRY(buildRsaPublicKeyBlob(token, key, signature, built));
    }
    built.handOver(blob, size);
    return VXR_OK;
}

VxResult cmCheckRsaKeySize(Token& token, uint32_t bits, bool& onCard) {
    KeySizeInfo info;
    VX_TRY(getTokenKeySizeInfo(token, CKK_RSA, info));
    // Filled in before the size is judged, so it is set for a refused size too.
    onCard = info.generatesOnCard;
    // The range comes first: below the minimum, the unsigned subtraction further down would wrap
    // round.
    if (bits < info.minSize || bits > info.maxSize) return SCARD_E_UNSUPPORTED_FEATURE;
    // A step of zero cannot divide, so it leaves just the two limits as valid sizes. With limits
    // 1024 and 4096 and a step of 1024, 3072 passes because 2048 is a multiple, while 2560 leaves
    // 512 and is refused.
    if (info.step == 0) return bits == info.minSize || bits == info.maxSize ? VXR_OK : SCARD_E_UNSUPPORTED_FEATURE;
    return (bits - info.minSize) % info.step == 0 ? VXR_OK : SCARD_E_UNSUPPORTED_FEATURE;
}
