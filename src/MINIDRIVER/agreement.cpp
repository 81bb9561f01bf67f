// Elliptic-curve agreements with the ECDH keys of the containers, and the keys derived from them. The card computes
// the shared secret; it stays in the token, and the caller knows it only by its index and by what is derived from it.
#include <cwchar>

#include "CRYPTO/curves.h"
#include "CRYPTO/kdf.h"
#include "MINIDRIVER/ecc_keys.h"
#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/login_state.h"
#include "TOOL/base/byte_reader.h"

namespace {

constexpr const char* kModule = "cmECC";

constexpr size_t kBlobHeader = 8;  // magic and field size
constexpr DWORD kSecretAsHmacKey = 0x1;
constexpr uint32_t kParamListVersion = 0;

// The caller's key, copied out of its CNG public-key blob.
struct PeerKey {
    // Null when the blob's magic belongs to no known curve.
    const EcCurveInfo* curve = nullptr;
    Buffer coordinates;  // X || Y
};

const EcCurveInfo* curveOfEcdhMagic(uint32_t magic) {
    for (const EcCurveInfo& curve : ecCurves()) {
        if (curve.ecdh.publicMagic == magic) return &curve;
    }
    return nullptr;
}

// The magic selects the curve and the size field must agree with it, so a P-256 blob has size 32
// and 64 bytes of coordinates. The caller must have checked that `length` bytes are readable.
VxResult readPeerKey(const BYTE* blob, DWORD length, PeerKey& peer) {
    if (length < kBlobHeader) return SCARD_E_INVALID_PARAMETER;
    ByteReader in({blob, length});
    uint32_t magic = 0;
    uint32_t size = 0;
    ByteView coordinates;
    if (!in.le32(magic) || !in.le32(size)) return SCARD_E_INVALID_PARAMETER;
    peer.curve = curveOfEcdhMagic(magic);
    if (peer.curve == nullptr || size != peer.curve->domain.fieldSize()) return SCARD_E_INVALID_PARAMETER;
    // The doubling cannot overflow, because size already equals the curve's field size.
    if (!in.bytes(2 * size, coordinates)) return SCARD_E_INVALID_PARAMETER;
    return peer.coordinates.assign(coordinates);
}

// The agreement needs the container's ECDH key, and a container that holds a signature key is not one for agreeing.
VxResult findAgreementKey(Token& token, ContainerIndex index, CmKey& key) {
    // This lookup is meant to fail. Only SCARD_E_NO_KEY_CONTAINER lets the search go on to the
    // ECDH key; any other error goes back unchanged, so that a card failure is not taken for a
    // missing signature key.
    CmKey signing;
    const VxResult found = cmPkiGetKeyEx(token, index, true, signing);
    if (found == VXR_OK) return SCARD_E_INVALID_PARAMETER;
    if (found != static_cast<VxResult>(SCARD_E_NO_KEY_CONTAINER)) return found;
    return cmPkiGetKeyEx(token, index, false, key);
}

// 0 when all 255 are taken.
uint8_t cmFreeAgreementIndex(const Token& token) {
    // The counter is wider than the index, because a uint8_t would wrap from 255 to 0 and the loop
    // would never end. The lowest free number wins: with 1 and 3 taken the result is 2, so the
    // index of a destroyed agreement can be given out again.
    for (unsigned index = 1; index <= UINT8_MAX; ++index) {
        if (std::ranges::none_of(token.agreements, [&](const CmAgreement& a) { return a.index == index; })) {
            return static_cast<uint8_t>(index);
        }
    }
    return 0;
}

// The result points into token.agreements, so it must not be used after that agreement is erased.
// Index 0 finds nothing, since constructAgreement refuses to store it.
CmAgreement* cmFindAgreement(Token& token, BYTE index) {
    const auto found = std::ranges::find(token.agreements, index, &CmAgreement::index);
    return found != token.agreements.end() ? found : nullptr;
}

// Checks the caller's record, the peer key and the container before it asks for a login, and the
// card computes only when all of them pass. The caller's index is written last, so a failed call
// leaves it as it was.
VxResult constructAgreement(Token& token, CARD_DH_AGREEMENT_INFO* info) {
    if (!callerCanWrite(info) || info->dwFlags != 0 || !callerCanRead(info->pbPublicKey, info->dwPublicKey)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (info->dwVersion != CARD_DH_AGREEMENT_INFO_VERSION) return VXR_REVISION_MISMATCH;
    PeerKey peer;
    VX_TRY(readPeerKey(info->pbPublicKey, info->dwPublicKey, peer));
    CmKey key;
    VX_TRY(findAgreementKey(token, info->bContainerIndex, key));
    if (!cmUserAuthenticated(token)) return SCARD_W_SECURITY_VIOLATION;
    const EcCurveInfo* curve = nullptr;
    VX_TRY(cmGetEccCurveOid(key, curve));
    // Both sides must use the same field size, since the peer's coordinates go to the card as they
    // are and the result is measured against the container's curve.
    if (curve->domain.fieldSize() != peer.curve->domain.fieldSize()) return SCARD_E_INVALID_PARAMETER;

    // The secret starts as a zeroed buffer for the card to write into, and is cut to the written
    // length once that is known to be right, for example 48 bytes for P-384.
    CmAgreement agreement = {
        .index = cmFreeAgreementIndex(token), .curve = curve, .secret = decltype(CmAgreement::secret)::zeros()};
    if (agreement.index == 0) return SCARD_E_NO_MEMORY;
    if (token.model->execECDH == nullptr) return SCARD_E_UNSUPPORTED_FEATURE;
    size_t written = 0;
    VX_TRY(token.model->execECDH(token, key.handle, curve->oid, peer.coordinates.view(), agreement.secret.bytes(),
                                 written));
    // The secret is the X coordinate of the shared point, in the field's size; anything else would derive wrong keys.
    if (written != curve->domain.fieldSize()) return CKR_DEVICE_ERROR;
    agreement.secret.truncate(written);
    // Kept aside because the agreement is moved into the token on the next line and must not be
    // read after that.
    const uint8_t index = agreement.index;
    VX_TRY(token.agreements.push(std::move(agreement)));
    info->bSecretAgreementIndex = index;
    logMessage("CardConstructDHAgreement", {logInt("index", index)});
    return VXR_OK;
}

// A derivation is chosen by name and flags together: "HMAC" stands twice in the table, and
// kSecretAsHmacKey decides which entry is meant.
struct KdfName {
    const wchar_t* name;
    DWORD flags;
    KdfType type;
};

constexpr KdfName kKdfNames[] = {
    {L"HASH", 0, KdfType::Hash},
    {L"HMAC", 0, KdfType::Hmac},
    {L"HMAC", kSecretAsHmacKey, KdfType::HmacWithSecretAsKey},
    {L"TLS_PRF", 0, KdfType::TlsPrf},
    {L"SP800_56A_CONCAT", 0, KdfType::Sp80056aConcat},
};

VxResult kdfOfName(const wchar_t* name, DWORD flags, KdfType& type) {
    if (name == nullptr || !isCallerText(name)) return SCARD_E_INVALID_PARAMETER;
    for (const KdfName& kdf : kKdfNames) {
        // The flags must match exactly, so "HASH" with kSecretAsHmacKey is refused. The caller
        // must therefore have removed CARD_BUFFER_SIZE_ONLY beforehand.
        if (kdf.flags == flags && std::wcscmp(kdf.name, name) == 0) {
            type = kdf.type;
            return VXR_OK;
        }
    }
    return SCARD_E_INVALID_PARAMETER;
}

// The accepted types form two runs, and a number between them is refused. The comparison is
// unsigned, so the first run needs no lower bound.
bool isKnownParamType(KdfParamType type) {
    const auto number = static_cast<uint32_t>(type);
    return number <= static_cast<uint32_t>(KdfParamType::TlsPrfSeed) ||
           (number >= static_cast<uint32_t>(KdfParamType::AlgorithmId) &&
            number <= static_cast<uint32_t>(KdfParamType::SuppPrivInfo));
}

// Each check covers what the next step reads: the list's header before its count, the array of
// entries before an entry, and then the data that each entry points to.
VxResult checkParams(const void* list) {
    const auto* params = static_cast<const KdfParamList*>(list);
    if (!callerCanRead(params) || params->version != kParamListVersion) return SCARD_E_INVALID_PARAMETER;
    const std::span entries(params->entries, params->count);
    if (!callerCanRead(entries.data(), entries.size_bytes())) return SCARD_E_INVALID_PARAMETER;
    for (const KdfParam& entry : entries) {
        if (!isKnownParamType(entry.type) || !callerCanRead(entry.data, entry.length)) return SCARD_E_INVALID_PARAMETER;
    }
    return VXR_OK;
}

VxResult deriveKey(Token& token, CARD_DERIVE_KEY* info) {
    // Must come before the log call, which already reads the record's fields.
    if (!callerCanWrite(info)) return SCARD_E_INVALID_PARAMETER;
    logMessage(
        "CardDeriveKey",
        {logInt("pAgreementInfo->dwVersion", info->dwVersion), logInt("index", info->bSecretAgreementIndex),
         logHex("pAgreementInfo->dwFlags", info->dwFlags), logCallerText("pAgreementInfo->pwszKDF", info->pwszKDF)});
    if (info->dwVersion != CARD_DERIVE_KEY_VERSION) return VXR_REVISION_MISMATCH;
    const bool sizeOnly = (info->dwFlags & CARD_BUFFER_SIZE_ONLY) != 0;
    // The bit is cleared in the caller's own record, because kdfOfName compares all the flags that
    // remain. kSecretAsHmacKey together with the size bit thus still selects the HMAC keyed with
    // the secret.
    info->dwFlags &= ~CARD_BUFFER_SIZE_ONLY;
    // From here on a failing call reports a length of 0.
    info->cbDerivedKey = 0;
    KdfType type = KdfType::Hash;
    VX_TRY(kdfOfName(info->pwszKDF, info->dwFlags, type));
    VX_TRY(checkParams(info->pParameterList));
    logMessage("Input", {logInt("kdf", static_cast<uint32_t>(type)), logInt("sizeOnly", sizeOnly)});
    const CmAgreement* agreement = cmFindAgreement(token, info->bSecretAgreementIndex);
    if (agreement == nullptr) return SCARD_E_INVALID_PARAMETER;
    // Asking for the size needs no login, since no derived byte leaves the function then.
    if (!sizeOnly && !cmUserAuthenticated(token)) return SCARD_W_SECURITY_VIOLATION;

    Digest derived;
    // A size query runs the whole derivation too, and takes the length from the real result.
    VX_TRY(kdfDeriveKey(agreement->curve->oid, type, static_cast<const KdfParamList*>(info->pParameterList),
                        agreement->secret.view(), derived));
    if (sizeOnly) {
        info->cbDerivedKey = static_cast<DWORD>(derived.size());
        return VXR_OK;
    }
    CspBuffer key(*token.card);
    VX_TRY(key.assign(derived.view()));
    // The caller's pointer and length are filled only here, after the derivation and the copy have
    // succeeded.
    key.handOver(info->pbDerivedKey, info->cbDerivedKey);
    return VXR_OK;
}

VxResult destroyAgreement(Token& token, BYTE index, DWORD flags) {
    CmAgreement* agreement = cmFindAgreement(token, index);
    // An unknown index is reported as a bad parameter even when the user is not logged in, because
    // this test precedes the login check.
    if (flags != 0 || agreement == nullptr) return SCARD_E_INVALID_PARAMETER;
    if (!cmUserAuthenticated(token)) return SCARD_W_SECURITY_VIOLATION;
    // Removes the secret from the token's list and frees its index for cmFreeAgreementIndex.
    token.agreements.erase(agreement);
    return VXR_OK;
}

}  // namespace

DWORD WINAPI CardConstructDHAgreement(CARD_DATA* card, PCARD_DH_AGREEMENT_INFO pAgreementInfo) {
    return cardCall({kModule, __func__}, card, {logPtr("card", card), logPtr("pAgreementInfo", pAgreementInfo)},
                    [&](Token& token) { return constructAgreement(token, pAgreementInfo); });
}

DWORD WINAPI CardDeriveKey(CARD_DATA* card, PCARD_DERIVE_KEY pAgreementInfo) {
    // Logs only the pointer; the record's fields are logged in deriveKey, once the record has been
    // checked.
    return cardCall({kModule, __func__}, card, {logPtr("card", card), logPtr("pAgreementInfo", pAgreementInfo)},
                    [&](Token& token) { return deriveKey(token, pAgreementInfo); });
}

DWORD WINAPI CardDestroyDHAgreement(CARD_DATA* card, BYTE bSecretAgreementIndex, DWORD dwFlags) {
    return cardCall({kModule, __func__}, card,
                    {logInt("bSecretAgreementIndex", bSecretAgreementIndex), logHex("dwFlags", dwFlags)},
                    [&](Token& token) { return destroyAgreement(token, bSecretAgreementIndex, dwFlags); });
}
