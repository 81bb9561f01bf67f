// Describing the elliptic-curve keys of the containers, and signing with them.
#include "MINIDRIVER/ecc_keys.h"

#include "CRYPTO/curves.h"
#include "MINIDRIVER/container_keys.h"
#include "Norvane/containers/public_keys.h"
#include "TOOL/base/byte_writer.h"
#include "data/ec_encoding.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "cmECC";

constexpr DWORD kCryptNoHashOid = 0x1;
// A flag outside this mask makes cmSignDataEcc refuse the call.
constexpr DWORD kEcdsaSigningFlags = kCryptNoHashOid | CARD_BUFFER_SIZE_ONLY | CARD_PADDING_INFO_PRESENT;
constexpr size_t kBlobHeader = 8;

}  // namespace

VxResult cmEccCurveByKeySpec(DWORD keySpec, bool& isEcdsa, const EcCurveInfo*& curve) {
    // The range check comes before the cast, so that only the specs 3 to 8 reach the curve lookup
    // as a KeySpec.
    if (!cmIsEccKeySpec(keySpec)) return SCARD_E_INVALID_PARAMETER;
    curve = ecCurveInfoByBits(curveBitsOf(static_cast<KeySpec>(keySpec)));
    isEcdsa = cmIsEccSignKeySpec(keySpec);
    return curve != nullptr ? VXR_OK : SCARD_E_INVALID_PARAMETER;
}

VxResult cmGetEccCurveOid(const CmKey& key, const EcCurveInfo*& curve) {
    bool isEcdsa = false;
    VX_TRY(cmEccCurveByKeySpec(valueOf(keySpecOf(key.handle)), isEcdsa, curve));
    // The lengths of blobs and signatures are derived from the curve, so the size in the card's
    // record must agree: a key whose handle says P-256 needs a keySize of 256.
    return curve->bits == key.keySize ? VXR_OK : CKR_DEVICE_ERROR;
}

VxResult cmBuildEccPublicKeyBlob(Token& token, const CmKey& key, CspBuffer& blob) {
    LogScope log(kModule, __func__, {logHex("handle", key.handle)});
    const EcCurveInfo* curve = nullptr;
    VX_TRY(log, cmGetEccCurveOid(key, curve));
    Buffer point;
    VX_TRY(log, nrv_getEccPubKey(token, key.keyId, point));
    const size_t size = curve->domain.fieldSize();
    const ByteView coordinates = ecPointCoordinates(point.view());
    // X and Y take one field size each: 64 bytes together on P-256, 132 on P-521.
    if (coordinates.size() != 2 * size) return log.fail(CKR_DEVICE_ERROR, "The card's point is not on the key's curve");

    // The magic names the algorithm as well as the curve, so an ECDSA and an ECDH key on the same
    // curve get different headers.
    const EcCngAlgorithm& algorithm = cmIsEccSignKeySpec(valueOf(keySpecOf(key.handle))) ? curve->ecdsa : curve->ecdh;
    // On P-256 the blob is 8 + 64 = 72 bytes.
    VX_TRY(log, blob.allocate(kBlobHeader + coordinates.size()));
    const bool written =
        ByteWriter(blob.bytes()).le32(algorithm.publicMagic).le32(static_cast<uint32_t>(size)).bytes(coordinates).ok();
    return log.leave(written ? VXR_OK : VXR_BUFFER_TOO_SMALL);
}

VxResult cmSignDataEcc(Token& token, CARD_SIGNING_INFO& info) {
    LogScope log(kModule, __func__, {logInt("keySpec", info.dwKeySpec), logHex("flags", info.dwSigningFlags)});
    if ((info.dwSigningFlags & ~kEcdsaSigningFlags) != 0 || !cmIsEccKeySpec(info.dwKeySpec)) {
        return log.leave(SCARD_E_INVALID_PARAMETER);
    }
    CmKey key;
    // The key spec picks the slot: 3 to 5 look in the signature slot, 6 to 8 in the exchange slot.
    VX_TRY(log, cmPkiGetKeyEx(token, info.bContainerIndex, cmIsEccSignKeySpec(info.dwKeySpec), key));
    // The slot may hold a key of another curve: that is not the key the caller means.
    if (valueOf(keySpecOf(key.handle)) != info.dwKeySpec) return log.leave(SCARD_E_NO_KEY_CONTAINER);
    VX_TRY(log, cmCheckKeyLogin(token, key, LoginNow::NeverAsk));
    const EcCurveInfo* curve = nullptr;
    VX_TRY(log, cmGetEccCurveOid(key, curve));
    const size_t size = curve->domain.fieldSize();
    // A size query ends here without touching the hash or the card's signing function, but it has
    // already passed the key and login checks. The answer for P-384 is 96.
    if ((info.dwSigningFlags & CARD_BUFFER_SIZE_ONLY) != 0) {
        info.cbSignedData = static_cast<DWORD>(2 * size);
        return log.leave(VXR_OK);
    }

    // A hash longer than the curve's order counts with its leftmost bytes only.
    const ByteView hash = ByteView(info.pbData, info.cbData).first(std::min<size_t>(info.cbData, size));
    // Held in a CspBuffer so that a failed or short signature is wiped and freed on return; info's
    // output fields are set only by the hand-over at the end.
    CspBuffer signature(*token.card);
    VX_TRY(log, signature.allocate(2 * size));
    size_t written = 0;
    VX_TRY(log, token.model->signFinal(token, key, CKM_ECDSA, hash, signature.bytes(), written, nullptr));
    if (written != 2 * size) return log.fail(CKR_DEVICE_ERROR, "The card's signature is not r || s of the curve");
    signature.handOver(info.pbSignedData, info.cbSignedData);
    return log.leave(VXR_OK);
}
