// Signing and decrypting with the RSA keys of the containers. Windows hands blocks over little-endian; the card works
// big-endian.
#include <cwchar>

#include "CRYPTO/rsa_padding.h"
#include "MINIDRIVER/container_keys.h"
#include "MINIDRIVER/csp_buffer.h"
#include "MINIDRIVER/ecc_keys.h"
#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/rsa_keys.h"
#include "MINIDRIVER/single_logon_link.h"
#include "Norvane/keys/decrypt.h"
#include "PKCS11/token/crypto_policy.h"
#include "windows/process.h"
#include "windows/registry.h"

namespace {

constexpr const char* kModule = "cmRSA";

constexpr DWORD kCryptNoHashOid = 0x1;
constexpr DWORD kKnownSigningFlags = 0x6000000F;
constexpr ALG_ID kCalgSha1 = 0x8004;
constexpr ALG_ID kHashOfNoKnownKind = 0x10000000;
constexpr DWORD kBuildWithStrictPadding = 9800;

// The part of the structure that comes before the padding fields. A caller with an older version
// may have allocated no more than this, so this much is checked first, and the full structure only
// once its version says that the padding fields are there.
constexpr size_t kSigningInfoBasicSize = offsetof(CARD_SIGNING_INFO, pPaddingInfo);
constexpr size_t kDecryptInfoBasicSize = offsetof(CARD_RSA_DECRYPT_INFO, pPaddingInfo);

struct HashName {
    const wchar_t* name;
    Mechanism mechanism;
};

// The names are matched exactly, including case, so L"sha256" is refused.
constexpr HashName kHashNames[] = {
    {L"SHA1", CKM_SHA_1},
    {L"SHA256", CKM_SHA256},
    {L"SHA384", CKM_SHA384},
    {L"SHA512", CKM_SHA512},
};

// Without padding information the hash is 0, which the card refuses.
VxResult hashOfName(const wchar_t* name, Mechanism& mechanism) {
    if (name == nullptr || !isCallerText(name)) return SCARD_E_INVALID_PARAMETER;
    // The pointer was checked for null and for readable text before this loop, since the
    // comparison reads until the end of the string. A name that is not in the table is an error
    // and leaves the mechanism as it was.
    for (const HashName& hash : kHashNames) {
        if (std::wcscmp(hash.name, name) == 0) {
            mechanism = hash.mechanism;
            return VXR_OK;
        }
    }
    return SCARD_E_INVALID_PARAMETER;
}

// True for build 9800 and later ones too, not for that build alone. The registry holds the number
// as text; text that does not start with a number reads as 0 and so counts as an older system.
bool isWindowsBuild9800() {
    const WidePathString build = readMachinePath("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuild");
    return std::wcstoul(build.c_str(), nullptr, 10) >= kBuildWithStrictPadding;
}

// The key must be there, and its role logged in, before the card hears of it.
VxResult findUsableKey(Token& token, ContainerIndex index, bool signature, CmKey& key) {
    VX_TRY(cmPkiGetKeyEx(token, index, signature, key));
    return cmCheckKeyLogin(token, key, LoginNow::MayAsk);
}

// A little-endian block of n bytes from the caller's padding callback, or built here for an old system.
VxResult padBlock(Token& token, CARD_SIGNING_INFO& info, size_t n, CspBuffer& padded) {
    if ((info.dwSigningFlags & kCryptNoHashOid) != 0 && !isVistaOrLater()) {
        // The padding is built big-endian and then reversed, so that this path and the callback
        // both leave a little-endian block and signData can treat them alike.
        VX_TRY(padded.allocate(n));
        VX_TRY(pkcs1Type1Pad({info.pbData, info.cbData}, padded.bytes()));
        memReverse(padded.bytes());
        return VXR_OK;
    }
    DWORD size = 0;
    BYTE* block = nullptr;
    const PFN_CSP_PAD_DATA pad = token.card->pfnCspPadData;
    if (pad == nullptr || pad(&info, static_cast<DWORD>(n), &size, &block) != ERROR_SUCCESS) {
        const ALG_ID hash = info.aiHashAlg;
        // The error depends on the hash that the caller named. With 0x8004 the low 16 bits are not
        // zero, so the padding counts as unsupported. With 0 the parameter is invalid. 0x10000000
        // has no low bits and counts as known only from build 9800 on.
        const bool known = hash != 0 && ((hash & 0xFFFF) != 0 || (hash == kHashOfNoKnownKind && isWindowsBuild9800()));
        return known ? SCARD_E_UNSUPPORTED_FEATURE : SCARD_E_INVALID_PARAMETER;
    }
    // The block is taken over before its width is checked, so that one of the wrong width is
    // already owned by `padded` when the function returns.
    padded.adopt({block, block != nullptr ? size : 0});
    // A block of another width is not one that this key can sign.
    return size == n ? VXR_OK : SCARD_E_INVALID_PARAMETER;
}

bool isSigningPadding(DWORD padding) {
    return padding == CARD_PADDING_NONE || padding == CARD_PADDING_PKCS1 || padding == CARD_PADDING_PSS;
}

// Checks the caller's structure in the order in which its fields may be read: the basic part, the
// data it points to, the version, and then the padding fields that only the current version has.
VxResult checkSigningInfo(CARD_SIGNING_INFO* info) {
    if (!callerCanWrite(info, kSigningInfoBasicSize)) return SCARD_E_INVALID_PARAMETER;
    if (!callerCanRead(info->pbData, info->cbData)) return SCARD_E_INVALID_PARAMETER;
    logMessage("CardSignData",
               {logInt("pInfo->dwVersion", info->dwVersion), logInt("pInfo->bContainerIndex", info->bContainerIndex),
                logInt("pInfo->dwKeySpec", info->dwKeySpec), logHex("pInfo->dwSigningFlags", info->dwSigningFlags),
                logHex("pInfo->aiHashAlg", info->aiHashAlg)});
    // Curve keys leave early, so their signing flags and version have not been checked when
    // cmSignDataEcc gets the structure.
    if (cmIsEccKeySpec(info->dwKeySpec)) return VXR_OK;
    if (info->dwKeySpec != AT_KEYEXCHANGE && info->dwKeySpec != AT_SIGNATURE) return SCARD_E_INVALID_PARAMETER;
    if ((info->dwSigningFlags & ~kKnownSigningFlags) != 0) return SCARD_E_INVALID_PARAMETER;
    if (info->dwVersion > CARD_SIGNING_INFO_CURRENT_VERSION) return VXR_REVISION_MISMATCH;
    if (info->dwVersion == CARD_SIGNING_INFO_CURRENT_VERSION) {
        // Only this version has the padding fields, so the full size must be accessible before
        // dwPaddingType is read.
        if (!callerCanWrite(info)) return SCARD_E_INVALID_PARAMETER;
        logMessage("CardSignData", {logInt("pInfo->dwPaddingType", info->dwPaddingType)});
        // A padding that no signature has is refused here, not handed to the caller's padding callback.
        const bool padded = (info->dwSigningFlags & CARD_PADDING_INFO_PRESENT) != 0;
        if (padded && !isSigningPadding(info->dwPaddingType)) return SCARD_E_INVALID_PARAMETER;
    }
    logMessage("CardSignData", {logSecretBytes("pInfo->pbData", {info->pbData, info->cbData})});
    return VXR_OK;
}

// The version is tested first because an older structure has no dwPaddingType to read.
bool asksForPss(const CARD_SIGNING_INFO& info) {
    return info.dwVersion >= CARD_SIGNING_INFO_CURRENT_VERSION && info.dwPaddingType == CARD_PADDING_PSS;
}

// What signFinal is to do. The defaults stand for a plain RSA operation on a block that is already
// padded. `input` is a view of that block or of the caller's hash, and both must stay in place
// until the signature is made.
struct SignatureWork {
    Mechanism mechanism = CKM_RSA_X_509;
    MechanismParameter parameter;
    bool withParameter = false;
    ByteView input;
};

// PSS is signed by the card over the hash when it can; otherwise the caller's padded block is signed as it is.
VxResult chooseScheme(Token& token, const CARD_SIGNING_INFO& info, ByteView block, SignatureWork& work) {
    work.input = block;
    if (asksForPss(info)) {
        KeySizeInfo sizes;
        VX_TRY(getTokenKeySizeInfo(token, CKK_RSA, sizes));
        if (has(sizes.hwSign, HwScheme::Pss)) {
            work.mechanism = CKM_RSA_PKCS_PSS;
            work.withParameter = true;
            // The hash and the mask function are left at 0 until the caller's padding information
            // names one.
            work.parameter = {.kind = MechanismParameter::Kind::Pss, .hash = 0, .mgf = 0};
            if (info.pPaddingInfo != nullptr) {
                const auto* pss = static_cast<const BCRYPT_PSS_PADDING_INFO*>(info.pPaddingInfo);
                if (!callerCanRead(pss)) return SCARD_E_INVALID_PARAMETER;
                logMessage("CardSignData", {logCallerText("pPadInfo->pszAlgId", pss->pszAlgId),
                                            logInt("pPadInfo->cbSalt", pss->cbSalt)});
                VX_TRY(hashOfName(pss->pszAlgId, work.parameter.hash));
                // The caller names one hash, and it is used both for the message and for the mask
                // function.
                work.parameter.mgf = work.parameter.hash;
                work.parameter.saltLength = pss->cbSalt;
                // SHA-1 needs the card module's consent. A module without this hook raises no
                // objection.
                if (work.parameter.hash == CKM_SHA_1 && token.md->supportAlgId != nullptr &&
                    !token.md->supportAlgId(token, kCalgSha1)) {
                    return SCARD_E_UNSUPPORTED_FEATURE;
                }
            }
            // The card does the PSS padding itself, so it gets the caller's bare hash instead of
            // the padded block that was set as input at the top.
            work.input = {info.pbData, info.cbData};
            return VXR_OK;
        }
        logMessage("No Hardware Support");
    }
    // Reached for signatures over a padded block, since PSS on the card has returned by now. In a
    // certification test, hash identifiers below SHA-1's 0x8004 are refused, such as MD5 with
    // 0x8003; 0, for no named hash, passes.
    if (isCertTestProcess() && info.aiHashAlg != 0 && info.aiHashAlg < kCalgSha1) return SCARD_E_UNSUPPORTED_FEATURE;
    return VXR_OK;
}

// A signature shorter than the modulus is the same number with zeros in front.
VxResult signatureInto(MutableBytes output, size_t written) {
    // With 256 bytes of room and 255 written, the gap is 1: the signature moves up to places 1 to
    // 255, place 0 becomes zero, and after the reversal that zero is the last byte of the
    // little-endian result.
    if (written > output.size()) return CKR_BUFFER_TOO_SMALL;
    const size_t gap = output.size() - written;
    // The old and new places overlap, so the copy has to run from the end; from the front it would
    // overwrite bytes that have not been moved yet.
    std::copy_backward(output.begin(), output.begin() + static_cast<ptrdiff_t>(written), output.end());
    std::fill_n(output.begin(), gap, 0);
    memReverse(output);
    return VXR_OK;
}

// Signs the caller's hash: find the key, get a padded block, choose between PSS on the card and a
// plain operation, sign, and hand the result over little-endian. The output fields are set at the
// end, so a failure on the way does not leave a half-made signature in them.
VxResult signData(Token& token, CARD_SIGNING_INFO* info) {
    VX_TRY(checkSigningInfo(info));
    if (cmIsEccKeySpec(info->dwKeySpec)) {
        VX_TRY(cmSignDataEcc(token, *info));
        (void)setSidFromCertificate(token, cmIsEccSignKeySpec(info->dwKeySpec), info->bContainerIndex);
        return VXR_OK;
    }
    const bool signature = cmIsSignKeySpec(info->dwKeySpec);
    CmKey key;
    VX_TRY(findUsableKey(token, info->bContainerIndex, signature, key));
    const size_t n = key.keySize / 8U;
    // A question about the size still needs the key and its login, but neither calls the padding
    // callback nor makes the card sign. For a 2048-bit key the answer is 256.
    if ((info->dwSigningFlags & CARD_BUFFER_SIZE_ONLY) != 0) {
        info->cbSignedData = static_cast<DWORD>(n);
        (void)setSidFromCertificate(token, signature, info->bContainerIndex);
        return VXR_OK;
    }
    if (info->cbData > n) return static_cast<VxResult>(NTE_BAD_LEN);

    CspBuffer padded(*token.card);
    // This runs before the scheme is chosen, so the callback's failure ends the call even for a
    // PSS signature that the card would pad itself.
    VX_TRY(padBlock(token, *info, n, padded));
    Buffer block;
    // The big-endian form is made in a copy, and the block from the callback stays as it came.
    VX_TRY(block.assign(padded.bytes()));
    memReverse(block.bytes());
    logMessage("CardSignData", {logSecretBytes("paddedData", block.view())});

    SignatureWork work;
    VX_TRY(chooseScheme(token, *info, block.view(), work));
    CspBuffer output(*token.card);
    // The buffer comes from the card's CSP allocator because the caller keeps it as pbSignedData.
    // It has the full width of the modulus, which signatureInto fills even when the card returns
    // fewer bytes.
    VX_TRY(output.allocate(n));
    size_t written = 0;
    VX_TRY(token.model->signFinal(token, key, work.mechanism, work.input, output.bytes(), written,
                                  work.withParameter ? &work.parameter : nullptr));
    VX_TRY(signatureInto(output.bytes(), written));
    // Ownership passes to the caller only here. On each earlier error return the buffer still
    // belongs to `output`.
    output.handOver(info->pbSignedData, info->cbSignedData);
    (void)setSidFromCertificate(token, signature, info->bContainerIndex);
    return VXR_OK;
}

// Padding::None marks a type that cannot be decrypted, such as PSS, and makes rsaDecrypt refuse
// the call. A caller that wants no padding removed gets Padding::Raw, as does an older structure,
// which has no padding type to read.
Padding paddingOf(const CARD_RSA_DECRYPT_INFO& info) {
    if (info.dwVersion < CARD_RSA_KEY_DECRYPT_INFO_VERSION_TWO) return Padding::Raw;
    switch (info.dwPaddingType) {
        case CARD_PADDING_NONE: return Padding::Raw;
        case CARD_PADDING_PKCS1: return Padding::Pkcs1;
        case CARD_PADDING_OAEP: return Padding::Oaep;
        default: return Padding::None;
    }
}

VxResult oaepParameter(const CARD_RSA_DECRYPT_INFO& info, MechanismParameter& parameter) {
    parameter = {.kind = MechanismParameter::Kind::Oaep, .hash = 0, .mgf = 0};
    if (info.pPaddingInfo == nullptr) return VXR_OK;
    const auto* oaep = static_cast<const BCRYPT_OAEP_PADDING_INFO*>(info.pPaddingInfo);
    // Labels are not passed on to the card, so one that is not empty is refused instead of being
    // silently ignored.
    if (!callerCanRead(oaep) || oaep->cbLabel != 0) return SCARD_E_INVALID_PARAMETER;
    VX_TRY(hashOfName(oaep->pszAlgId, parameter.hash));
    parameter.mgf = parameter.hash;
    return VXR_OK;
}

// The message, big-endian, as the card and the host leave it.
VxResult decryptBlock(Token& token, const CmKey& key, Padding padding, const CARD_RSA_DECRYPT_INFO& info,
                      ByteView cryptogram, Buffer& message) {
    KeySizeInfo sizes;
    VX_TRY(getTokenKeySizeInfo(token, CKK_RSA, sizes));
    Mechanism mechanism = CKM_RSA_X_509;
    MechanismParameter parameter;
    const MechanismParameter* withParameter = nullptr;
    bool unpadOnHost = false;
    if (padding == Padding::Pkcs1) {
        // When the card does not remove PKCS #1 padding itself, the mechanism stays the plain RSA
        // one and the padding is taken off on the host further down.
        unpadOnHost = !has(sizes.hwDecrypt, HwScheme::Pkcs1 | HwScheme::Pkcs1Digest);
        if (!unpadOnHost) mechanism = CKM_RSA_PKCS;
    } else if (padding == Padding::Oaep) {
        // OAEP has no such way round on the host: without support on the card the call ends here.
        if (!has(sizes.hwDecrypt, HwScheme::Oaep)) return SCARD_E_UNSUPPORTED_FEATURE;
        VX_TRY(oaepParameter(info, parameter));
        mechanism = CKM_RSA_PKCS_OAEP;
        withParameter = &parameter;
    }
    Buffer output;
    // A message is never longer than the block it was encrypted into, so the cryptogram's size is
    // room enough; the buffer is cut to the true length afterwards.
    VX_TRY(output.resize(cryptogram.size()));
    size_t written = 0;
    VX_TRY(token.model->cryptFinal(token, key.handle, mechanism, false, cryptogram, output.bytes(), written,
                                   withParameter));
    output.truncate(written);
    if (!unpadOnHost) {
        message = std::move(output);
        return VXR_OK;
    }
    ByteView unpadded;
    // `unpadded` is only a view into `output`, so the message must be copied out before this
    // function returns.
    VX_TRY(pkcs1Type2Unpad(output.view(), unpadded));
    return message.assign(unpadded);
}

// Decrypts in the caller's own buffer. pbData holds the cryptogram on entry and the message on
// return, and cbData changes from the size of the buffer to the length of the message.
VxResult rsaDecrypt(Token& token, CARD_RSA_DECRYPT_INFO* info) {
    if (!callerCanWrite(info, kDecryptInfoBasicSize)) return SCARD_E_INVALID_PARAMETER;
    // Only exchange keys decrypt, which matches keyTemplate: it does not give signature keys the
    // right to.
    if (!callerCanWrite(info->pbData, info->cbData) || info->dwKeySpec != AT_KEYEXCHANGE) {
        return SCARD_E_INVALID_PARAMETER;
    }
    if (info->dwVersion > CARD_RSA_KEY_DECRYPT_INFO_CURRENT_VERSION) return VXR_REVISION_MISMATCH;
    if (info->dwVersion == CARD_RSA_KEY_DECRYPT_INFO_VERSION_TWO && !callerCanWrite(info)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    const Padding padding = paddingOf(*info);
    if (padding == Padding::None) return SCARD_E_INVALID_PARAMETER;
    logMessage("CardRSADecrypt",
               {logInt("pInfo->bContainerIndex", info->bContainerIndex), logInt("pInfo->dwKeySpec", info->dwKeySpec),
                logInt("pInfo->cbData", info->cbData), logInt("padding", padding)});
    CmKey key;
    VX_TRY(findUsableKey(token, info->bContainerIndex, false, key));
    const size_t n = key.keySize / 8U;
    // The buffer may be larger than the modulus. With 300 bytes and a 2048-bit key, the first 256
    // are taken as the cryptogram and the rest are ignored.
    if (info->cbData < n) return SCARD_E_INSUFFICIENT_BUFFER;

    // The caller's buffer changes only when the message is there.
    Buffer cryptogram;
    VX_TRY(cryptogram.assign({info->pbData, n}));
    memReverse(cryptogram.bytes());
    Buffer message;
    VX_TRY(decryptBlock(token, key, padding, *info, cryptogram.view(), message));
    // The length is compared before anything is written, while cbData still holds the size of the
    // caller's buffer.
    if (message.size() > info->cbData) return CKR_BUFFER_TOO_SMALL;
    memReverse(message.bytes());
    std::ranges::copy(message.view(), info->pbData);
    info->cbData = static_cast<DWORD>(message.size());
    return VXR_OK;
}

}  // namespace

DWORD WINAPI CardSignData(CARD_DATA* card, PCARD_SIGNING_INFO pInfo) {
    return cardCall({kModule, __func__, CardUpdate::Always}, card, {logPtr("card", card)},
                    [&](Token& token) { return signData(token, pInfo); });
}

DWORD WINAPI CardRSADecrypt(CARD_DATA* card, PCARD_RSA_DECRYPT_INFO pInfo) {
    return cardCall({kModule, __func__, CardUpdate::Always}, card, {logPtr("card", card)},
                    [&](Token& token) { return rsaDecrypt(token, pInfo); });
}
