/*
 * Keeps session keys in a CryptoAPI provider and encrypts secure-function records under them, for
 * a token in server mode. The first import creates the key set and stores its context in the
 * token; the calls that use a key refuse a token without that context, so an import has to come
 * first. Encryption builds the plain record in a buffer, encrypts it there and hands the result
 * out as one item whose memory goes to the caller. Destroying a key also gives up the shared
 * context.
 */
#include "MINIDRIVER/server_keys.h"

#include <cwchar>

#include "MINIDRIVER/csp_buffer.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"
#include "log/log.h"

namespace {

constexpr char kServerContainer[] = "Minidriver";
constexpr char kServerProvider[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";

constexpr ALG_ID kCalgTripleDes = 0x6603;
constexpr ALG_ID kCalgTwoKeyTripleDes = 0x6609;
constexpr ALG_ID kCalgAes128 = 0x660E;
constexpr ALG_ID kCalgAes192 = 0x660F;
constexpr ALG_ID kCalgAes256 = 0x6610;
constexpr ALG_ID kCalgAes = 0x6611;

// The key that the card shares with its injection server, for a server that names none.
constexpr std::string_view kSharedKeySetting = "SKISharedKey";
constexpr size_t kSharedKeySize = 24;

constexpr uint8_t kPlainTextKeyBlob = 0x08;
constexpr uint8_t kBlobVersion = 0x02;
constexpr size_t kPlainTextHeader = 12;

// CryptEncrypt's room for the padding that it adds.
constexpr size_t kPaddingRoom = 128;

// The server's keys live in a key set of their own, which starts empty.
VxResult acquireCapiContext(Token& token) {
    if (token.cspContext) return VXR_OK;
    HCRYPTPROV provider = 0;
    (void)CryptAcquireContextA(&provider, kServerContainer, kServerProvider, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    // The deletion fails when there is no old set, which is no obstacle, so its result is dropped.
    // It has to come first because CRYPT_NEWKEYSET fails on a container name that already exists.
    if (!CryptAcquireContextA(&provider, kServerContainer, kServerProvider, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
        logMessage("CryptAcquireContext failed", {logHex("GetLastError", GetLastError())});
        return SCARD_E_INVALID_PARAMETER;
    }
    token.cspContext.reset(provider);
    return VXR_OK;
}

VxResult setServerKeyParam(Token& token, HCRYPTKEY key, DWORD param, ByteView value) {
    CspBuffer copy(*token.card);
    VX_TRY(copy.assign(value));
    if (!CryptSetKeyParam(key, param, copy.bytes().data(), 0)) {
        logMessage("CryptSetKeyParam failed", {logHex("GetLastError", GetLastError())});
        return SCARD_E_INVALID_PARAMETER;
    }
    return VXR_OK;
}

// The record is encrypted in place, in a buffer with room for the padding.
VxResult encryptRecord(HCRYPTKEY key, size_t recordSize, CspBuffer& plain, DWORD& size) {
    // PKCS #5 padding adds between one byte and a full block, so a record that already fills its
    // blocks still grows: 24 bytes become 32 with 8-byte blocks.
    const DWORD padding = PKCS5_PADDING;
    if (!CryptSetKeyParam(key, KP_PADDING, reinterpret_cast<const BYTE*>(&padding), 0)) {
        return SCARD_E_INVALID_PARAMETER;
    }
    // CryptEncrypt reads the plaintext length here and replaces it with the ciphertext length,
    // while its last argument is the size of the whole buffer.
    size = static_cast<DWORD>(recordSize);
    if (!CryptEncrypt(key, 0, TRUE, 0, plain.bytes().data(), &size, static_cast<DWORD>(plain.bytes().size()))) {
        logMessage("CryptEncrypt failed", {logHex("GetLastError", GetLastError())});
        return SCARD_E_INVALID_PARAMETER;
    }
    return VXR_OK;
}

// One item: a key pair keeps its header in the clear, for the card's context to prepare the key.
VxResult handOverItem(Token& token, ByteView clearHeader, ByteView cryptogram, PCARD_ENCRYPTED_DATA* items,
                      PDWORD count) {
    // Both buffers are allocated before either is handed over, so a failed allocation leaves the
    // caller's pointer untouched.
    CspBuffer array(*token.card);
    VX_TRY(array.allocate(sizeof(CARD_ENCRYPTED_DATA)));
    CspBuffer data(*token.card);
    VX_TRY(data.allocate(clearHeader.size() + cryptogram.size()));
    ByteWriter out(data.bytes());
    if (!out.bytes(clearHeader).bytes(cryptogram).ok()) return VXR_FAILED;
    logMessage("Encrypted",
               {logInt("i", 0), logBytes("((PCARD_ENCRYPTED_DATA)*ppEncryptedData)[i].pbEncryptedData", data.bytes())});
    // The item lies inside the array's memory, so its fields are filled in before that memory goes
    // to the caller.
    auto* item = reinterpret_cast<CARD_ENCRYPTED_DATA*>(array.bytes().data());
    data.handOver(item->pbEncryptedData, item->cbEncryptedData);
    DWORD arraySize = 0;
    array.handOver(*items, arraySize);
    *count = 1;
    return VXR_OK;
}

// Private parts, as secret items only.
void logKeyPair(const SkiRequest& request, ByteView record) {
    // Other functions carry no key pair. For RSA the two slices cover the first 20 bytes of the
    // blob, 8 and then 12.
    if (request.function != SecureFunction::ImportKeyPair) return;
    logMessage("Key Data", {logSecretBytes("pImportKey->pbInput", request.keyBlob)});
    if (request.isRsa) {
        logMessage("Blob Header", {logSecretBytes("pHeader", request.keyBlob.first(8))});
        logMessage("Public Key", {logSecretBytes("pRsaPubKey", request.keyBlob.subspan(8, 12))});
    }
    for (const SkiKeyPart& part : skiKeyParts(request, record)) {
        if (part.name != nullptr) logMessage(part.description, {logSecretBytes(part.name, part.value)});
    }
}

}  // namespace

// The key of a key data blob, whose own length must lie within the input. `rest` is what follows the key.
VxResult cmKeyOfDataBlob(ByteView input, ByteView& key, ByteView& rest) {
    // Eight bytes are skipped, then a little-endian length and the key follow. A 16-byte key
    // therefore ends at byte 28, and an empty key is refused.
    ByteReader in(input);
    if (!in.skip(8) || !in.le32Prefixed(key) || key.empty()) return SCARD_E_INVALID_PARAMETER;
    rest = in.rest();
    return VXR_OK;
}

VxResult cmImportServerKey(Token& token, ALG_ID algorithm, ByteView key, CARD_KEY_HANDLE& handle) {
    VX_TRY(acquireCapiContext(token));
    CspBuffer blob(*token.card);
    // Type, version, reserved field, algorithm and key length make up the 12 bytes in front of the
    // key, so a 24-byte key gives a 36-byte blob.
    VX_TRY(blob.allocate(kPlainTextHeader + key.size()));
    ByteWriter out(blob.bytes());
    out.u8(kPlainTextKeyBlob).u8(kBlobVersion).le16(0).le32(algorithm).le32(static_cast<uint32_t>(key.size()));
    if (!out.bytes(key).ok()) return VXR_FAILED;
    HCRYPTKEY made = 0;
    if (!CryptImportKey(token.cspContext.get(), blob.bytes().data(), static_cast<DWORD>(blob.bytes().size()), 0, 0,
                        &made)) {
        logMessage("CryptImportKey failed", {logHex("GetLastError", GetLastError())});
        return SCARD_E_INVALID_PARAMETER;
    }
    handle = made;
    return VXR_OK;
}

// The triple DES names decide by themselves. Any other name is taken as AES, so the name has to be
// checked beforehand; a size other than 16, 24 or 32 gets the general AES identifier.
ALG_ID cmServerAlgorithm(const wchar_t* name, size_t keySize) {
    if (std::wcscmp(name, CARD_3DES_ALGORITHM) == 0) return kCalgTripleDes;
    if (std::wcscmp(name, CARD_3DES_112_ALGORITHM) == 0) return kCalgTwoKeyTripleDes;
    switch (keySize) {
        case 16: return kCalgAes128;
        case 24: return kCalgAes192;
        case 32: return kCalgAes256;
        default: return kCalgAes;
    }
}

VxResult cmSharedServerKey(Token& token, ByteView input, CARD_KEY_HANDLE& handle) {
    if (input.empty()) {
        Buffer key;
        if (vxPropGetBinary(kSharedKeySetting, key) != VXR_OK || key.size() != kSharedKeySize) {
            logMessage("no usable shared key");
            return SCARD_E_INVALID_PARAMETER;
        }
        return cmImportServerKey(token, kCalgTripleDes, key.view(), handle);
    }
    ByteView key;
    ByteView rest;
    VX_TRY(cmKeyOfDataBlob(input, key, rest));
    ALG_ID algorithm = kCalgTripleDes;
    ByteReader after(rest);
    // Exactly four bytes behind the key name its algorithm; with any other remainder triple DES
    // stands.
    if (rest.size() == sizeof(ALG_ID) && !after.le32(algorithm)) return SCARD_E_INVALID_PARAMETER;
    return cmImportServerKey(token, algorithm, key, handle);
}

VxResult cmEncryptSecureFunction(Token& token, CARD_KEY_HANDLE key, SecureFunction function, ByteView input,
                                 PCARD_ENCRYPTED_DATA* items, PDWORD count) {
    if (!token.cspContext) return SCARD_E_INVALID_PARAMETER;
    SkiRequest request;
    VX_TRY(skiReadRequest(function, input, request));
    const size_t recordSize = skiRecordSize(request);
    CspBuffer plain(*token.card);
    VX_TRY(plain.allocate(recordSize + kPaddingRoom));
    if (!skiWriteRecord(request, plain.bytes())) return SCARD_E_INVALID_PARAMETER;
    logKeyPair(request, plain.bytes());
    ByteArray<kSkiKeyPairHeader> header{};
    const bool keepsHeader = function == SecureFunction::ImportKeyPair;
    // Encryption overwrites the record in place, so the clear header is copied out first. The
    // record is still encrypted whole, header included.
    if (keepsHeader) std::ranges::copy(plain.bytes().first(header.size()), header.begin());

    DWORD size = 0;
    VX_TRY(encryptRecord(key, recordSize, plain, size));
    return handOverItem(token, keepsHeader ? ByteView(header) : ByteView(), plain.bytes().first(size), items, count);
}

VxResult cmDestroyServerKey(Token& token, CARD_KEY_HANDLE key) {
    if (!token.cspContext) return SCARD_E_INVALID_PARAMETER;
    // The key goes before the context that it belongs to; if that fails, the context stays with
    // the token.
    if (!CryptDestroyKey(key)) return SCARD_E_INVALID_PARAMETER;
    if (!CryptReleaseContext(token.cspContext.release(), 0)) return SCARD_E_INVALID_PARAMETER;
    return VXR_OK;
}

VxResult cmGetServerBlockLength(Token& token, CARD_KEY_HANDLE key, PBYTE data, DWORD size, PDWORD length) {
    if (!token.cspContext) return SCARD_E_INVALID_PARAMETER;
    DWORD bits = 0;
    DWORD bitsSize = sizeof bits;
    // CryptoAPI reports the block length in bits and the minidriver caller gets bytes: 128 becomes
    // 16.
    if (!CryptGetKeyParam(key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &bitsSize, 0)) {
        return SCARD_E_INVALID_HANDLE;
    }
    *length = sizeof(DWORD);
    // The needed size is already stored by now, so a caller with too small a buffer still learns
    // it.
    if (size < sizeof(DWORD)) return CKR_BUFFER_TOO_SMALL;
    ByteWriter out({data, size});
    return out.le32(bits / 8).ok() ? VXR_OK : VXR_FAILED;
}

VxResult cmSetServerKeyProperty(Token& token, CARD_KEY_HANDLE key, bool chaining, ByteView value) {
    if (!token.cspContext) return SCARD_E_INVALID_PARAMETER;
    if (!chaining) return setServerKeyParam(token, key, KP_IV, value);
    // The value is not used here: CardSetKeyProperty has already made sure that it names CBC.
    const DWORD mode = CRYPT_MODE_CBC;
    return setServerKeyParam(token, key, KP_MODE, bytesOf(mode));
}
