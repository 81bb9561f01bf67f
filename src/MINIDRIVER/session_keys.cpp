// Session keys, and the secure functions that travel encrypted under one. A card context hands them to the card. A
// server-mode context has no card: it keeps its keys in a CryptoAPI context of its own and encrypts, for a card that
// it never touches, what that card's context will later hand over.
#include <cwchar>

#include "MINIDRIVER/csp_buffer.h"
#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/ski_records.h"
#include "PROPERTY/settings.h"
#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"

namespace {

constexpr const char* kModule = "cmMain";
constexpr const char* kRsaModule = "cmRSA";

constexpr char kServerContainer[] = "Minidriver";
constexpr char kServerProvider[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";

// A card's session keys have handles of one byte; a server-mode context's keys are CryptoAPI's.
constexpr CARD_KEY_HANDLE kFirstCapiHandle = 0x100;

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

constexpr DWORD kImportFlags[] = {1, 2, 8};
constexpr DWORD kSecureFunctionFlags = 1;

constexpr size_t kAuthenticateResponse = 12;
constexpr size_t kChangeResponse = 8;

bool isAlgorithmName(const wchar_t* name) {
    return std::wcscmp(name, CARD_3DES_ALGORITHM) == 0 || std::wcscmp(name, CARD_3DES_112_ALGORITHM) == 0 ||
           std::wcscmp(name, CARD_AES_ALGORITHM) == 0;
}

bool isCallerName(const wchar_t* name, const wchar_t* expected) {
    return name != nullptr && isCallerText(name) && std::wcscmp(name, expected) == 0;
}

bool isSecureFunction(const wchar_t* name, SecureFunction& function) {
    if (name == nullptr || !isCallerText(name)) return false;
    if (std::wcscmp(name, CSF_IMPORT_KEYPAIR) == 0) {
        function = SecureFunction::ImportKeyPair;
    } else if (std::wcscmp(name, CSF_AUTHENTICATE) == 0) {
        function = SecureFunction::Authenticate;
    } else if (std::wcscmp(name, CSF_CHANGE_AUTHENTICATOR) == 0) {
        function = SecureFunction::ChangeAuthenticator;
    } else {
        return false;
    }
    return true;
}

bool startsWithKeyDataMagic(ByteView input) {
    ByteReader in(input);
    uint32_t magic = 0;
    return in.le32(magic) && magic == kKeyDataBlobMagic;
}

// The key of a key data blob, whose own length must lie within the input. `rest` is what follows the key.
VxResult keyOfDataBlob(ByteView input, ByteView& key, ByteView& rest) {
    ByteReader in(input);
    if (!in.skip(8) || !in.le32Prefixed(key) || key.empty()) return SCARD_E_INVALID_PARAMETER;
    rest = in.rest();
    return VXR_OK;
}

bool isServerKey(CARD_KEY_HANDLE key) {
    return key >= kFirstCapiHandle;
}

void logWrongContext(const Token& token, const char* text) {
    logMessage(text, {logInt("token->isServerSKI", token.isServerSKI)});
}

// The server's keys live in a key set of their own, which starts empty.
VxResult cmAcquireCapiContext(Token& token) {
    if (token.cspContext) return VXR_OK;
    HCRYPTPROV provider = 0;
    (void)CryptAcquireContextA(&provider, kServerContainer, kServerProvider, PROV_RSA_AES, CRYPT_DELETEKEYSET);
    if (!CryptAcquireContextA(&provider, kServerContainer, kServerProvider, PROV_RSA_AES, CRYPT_NEWKEYSET)) {
        logMessage("CryptAcquireContext failed", {logHex("GetLastError", GetLastError())});
        return SCARD_E_INVALID_PARAMETER;
    }
    token.cspContext.reset(provider);
    return VXR_OK;
}

VxResult importServerKey(Token& token, ALG_ID algorithm, ByteView key, CARD_KEY_HANDLE& handle) {
    VX_TRY(cmAcquireCapiContext(token));
    CspBuffer blob(*token.card);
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

ALG_ID serverAlgorithm(const wchar_t* name, size_t keySize) {
    if (std::wcscmp(name, CARD_3DES_ALGORITHM) == 0) return kCalgTripleDes;
    if (std::wcscmp(name, CARD_3DES_112_ALGORITHM) == 0) return kCalgTwoKeyTripleDes;
    switch (keySize) {
        case 16: return kCalgAes128;
        case 24: return kCalgAes192;
        case 32: return kCalgAes256;
        default: return kCalgAes;
    }
}

VxResult sharedServerKey(Token& token, ByteView input, CARD_KEY_HANDLE& handle) {
    if (input.empty()) {
        Buffer key;
        if (vxPropGetBinary(kSharedKeySetting, key) != VXR_OK || key.size() != kSharedKeySize) {
            logMessage("no usable shared key");
            return SCARD_E_INVALID_PARAMETER;
        }
        return importServerKey(token, kCalgTripleDes, key.view(), handle);
    }
    ByteView key;
    ByteView rest;
    VX_TRY(keyOfDataBlob(input, key, rest));
    ALG_ID algorithm = kCalgTripleDes;
    ByteReader after(rest);
    if (rest.size() == sizeof(ALG_ID) && !after.le32(algorithm)) return SCARD_E_INVALID_PARAMETER;
    return importServerKey(token, algorithm, key, handle);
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
    const DWORD padding = PKCS5_PADDING;
    if (!CryptSetKeyParam(key, KP_PADDING, reinterpret_cast<const BYTE*>(&padding), 0)) {
        return SCARD_E_INVALID_PARAMETER;
    }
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
    CspBuffer array(*token.card);
    VX_TRY(array.allocate(sizeof(CARD_ENCRYPTED_DATA)));
    CspBuffer data(*token.card);
    VX_TRY(data.allocate(clearHeader.size() + cryptogram.size()));
    ByteWriter out(data.bytes());
    if (!out.bytes(clearHeader).bytes(cryptogram).ok()) return VXR_FAILED;
    logMessage("Encrypted",
               {logInt("i", 0), logBytes("((PCARD_ENCRYPTED_DATA)*ppEncryptedData)[i].pbEncryptedData", data.bytes())});
    auto* item = reinterpret_cast<CARD_ENCRYPTED_DATA*>(array.bytes().data());
    data.handOver(item->pbEncryptedData, item->cbEncryptedData);
    DWORD arraySize = 0;
    array.handOver(*items, arraySize);
    *count = 1;
    return VXR_OK;
}

// Private parts, as secret items only.
void logKeyPair(const SkiRequest& request, ByteView record) {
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

VxResult encryptData(Token& token, CARD_KEY_HANDLE key, SecureFunction function, ByteView input,
                     PCARD_ENCRYPTED_DATA* items, PDWORD count) {
    if (!token.isServerSKI) {
        logWrongContext(token, "SKI: MDEncryptData called in non Server mode!\n");
        return SCARD_E_INVALID_PARAMETER;
    }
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
    if (keepsHeader) std::ranges::copy(plain.bytes().first(header.size()), header.begin());

    DWORD size = 0;
    VX_TRY(encryptRecord(key, recordSize, plain, size));
    return handOverItem(token, keepsHeader ? ByteView(header) : ByteView(), plain.bytes().first(size), items, count);
}

VxResult destroyServerKey(Token& token, CARD_KEY_HANDLE key) {
    if (!token.cspContext) return SCARD_E_INVALID_PARAMETER;
    if (!CryptDestroyKey(key)) return SCARD_E_INVALID_PARAMETER;
    if (!CryptReleaseContext(token.cspContext.release(), 0)) return SCARD_E_INVALID_PARAMETER;
    return VXR_OK;
}

VxResult getServerBlockLength(Token& token, CARD_KEY_HANDLE key, PBYTE data, DWORD size, PDWORD length) {
    if (!token.cspContext) return SCARD_E_INVALID_PARAMETER;
    DWORD bits = 0;
    DWORD bitsSize = sizeof bits;
    if (!CryptGetKeyParam(key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &bitsSize, 0)) {
        return SCARD_E_INVALID_HANDLE;
    }
    *length = sizeof(DWORD);
    if (size < sizeof(DWORD)) return CKR_BUFFER_TOO_SMALL;
    ByteWriter out({data, size});
    return out.le32(bits / 8).ok() ? VXR_OK : VXR_FAILED;
}

VxResult setServerKeyProperty(Token& token, CARD_KEY_HANDLE key, bool chaining, ByteView value) {
    if (!token.cspContext) return SCARD_E_INVALID_PARAMETER;
    if (!chaining) return setServerKeyParam(token, key, KP_IV, value);
    const DWORD mode = CRYPT_MODE_CBC;
    return setServerKeyParam(token, key, KP_MODE, bytesOf(mode));
}

// The caller's wide string, with or without its terminator.
bool isChainingModeCbc(ByteView value) {
    const ByteView cbc(reinterpret_cast<const uint8_t*>(CARD_CHAIN_MODE_CBC), sizeof CARD_CHAIN_MODE_CBC);
    return bytesEqual(value, cbc) || bytesEqual(value, cbc.first(cbc.size() - sizeof(wchar_t)));
}

VxResult requireEngine(const Token& token) {
    if (token.md != nullptr) return VXR_OK;
    logMessage("Invalid cardmdEngine");
    return SCARD_E_INVALID_PARAMETER;
}

// The items as the caller gave them, before anything is checked, as far as they can be read.
void logEncryptedItems(const CARD_ENCRYPTED_DATA* items, DWORD count) {
    if (items == nullptr) {
        logMessage("pEncryptedData = <NULL POINTER>", {logInt("cEncryptedData", count)});
        return;
    }
    if (!callerCanRead(items, sizeof *items * count)) return;
    for (DWORD i = 0; i < count; ++i) {
        logMessage("Encrypted", {logInt("i", i), logCallerSecret("pEncryptedData[i].pbEncryptedData",
                                                                 items[i].pbEncryptedData, items[i].cbEncryptedData)});
    }
}

// A card's session key: its one-byte handle is what the engine takes.
bool isCardContextKey(const Token& token, CARD_KEY_HANDLE key) {
    return !token.isServerSKI && !isServerKey(key);
}

VxResult processEncryptedData(Token& token, CARD_KEY_HANDLE key, const wchar_t* name, SecureFunction function,
                              const CARD_ENCRYPTED_DATA& item, PBYTE output, DWORD outputSize, PDWORD outputLength) {
    *outputLength = 0;
    if (output == nullptr && function != SecureFunction::ImportKeyPair) {
        *outputLength = function == SecureFunction::Authenticate ? kAuthenticateResponse : kChangeResponse;
        return VXR_OK;
    }
    // A larger handle is no key of the card's, and cut to a byte it would name another.
    if (isServerKey(key)) return SCARD_E_INVALID_PARAMETER;
    if (!callerCanRead(item.pbEncryptedData, item.cbEncryptedData)) return SCARD_E_INVALID_PARAMETER;
    uint32_t length = 0;
    const PropertyOutput out = {.room = {output, output == nullptr ? 0 : outputSize}, .length = length};
    VX_TRY(token.md->processEncData(token, static_cast<SessionKeyHandle>(key), name,
                                    {item.pbEncryptedData, item.cbEncryptedData}, out, kSecureFunctionFlags));
    *outputLength = length;
    return VXR_OK;
}

}  // namespace

DWORD WINAPI CardImportSessionKey(CARD_DATA* card, BYTE bContainerIndex, LPVOID pPaddingInfo, LPCWSTR pwszBlobType,
                                  LPCWSTR pwszAlgId, PCARD_KEY_HANDLE phKey, PBYTE pbInput, DWORD cbInput,
                                  DWORD dwFlags) {
    return cardCall(
        {kModule, __func__}, card,
        {logPtr("card", card), logInt("bContainerIndex", bContainerIndex), logPtr("pPaddingInfo", pPaddingInfo),
         logCallerText("pwszBlobType", pwszBlobType), logCallerText("pwszAlgId", pwszAlgId),
         logCallerSecret("pbInput", pbInput, cbInput), logHex("dwFlags", dwFlags)},
        [&](Token& token) -> VxResult {
            const bool knownFlags = std::ranges::find(kImportFlags, dwFlags) != std::end(kImportFlags);
            if (!isCallerName(pwszBlobType, kKeyDataBlobType) || pwszAlgId == nullptr || !isCallerText(pwszAlgId) ||
                !isAlgorithmName(pwszAlgId) || !callerCanWrite(phKey) || cbInput <= kKeyDataBlobHeader ||
                !callerCanRead(pbInput, cbInput) || !knownFlags || token.isServerSKI) {
                return SCARD_E_INVALID_PARAMETER;
            }
            *phKey = 0;
            const ByteView input(pbInput, cbInput);
            const SessionKeyImport request = {
                .container = bContainerIndex,
                .blobType = startsWithKeyDataMagic(input) ? kKeyDataBlobType : kRawKeyDataType,
                .algorithm = pwszAlgId,
                .blob = input,
                .flags = static_cast<uint8_t>(dwFlags)};
            SessionKeyHandle handle = 0;
            VX_TRY(token.md->importSessionKey(token, request, handle));
            *phKey = handle;
            logMessage("*phKey", {logHex("*phKey", *phKey)});
            return VXR_OK;
        });
}

DWORD WINAPI CardGetSharedKeyHandle(CARD_DATA* card, PBYTE pbInput, DWORD cbInput, PBYTE* ppbOutput, PDWORD pcbOutput,
                                    PCARD_KEY_HANDLE phKey) {
    (void)ppbOutput;
    (void)pcbOutput;
    return cardCall({kModule, __func__, CardUpdate::Usual, true}, card,
                    {logPtr("card", card), logCallerSecret("pbInput", pbInput, cbInput)},
                    [&](Token& token) -> VxResult {
                        if (!callerCanWrite(phKey)) return SCARD_E_INVALID_PARAMETER;
                        *phKey = 0;
                        if (token.isServerSKI) {
                            if (cbInput != 0 && !callerCanRead(pbInput, cbInput)) return SCARD_E_INVALID_PARAMETER;
                            const ByteView input = pbInput == nullptr ? ByteView() : ByteView(pbInput, cbInput);
                            VX_TRY(sharedServerKey(token, input, *phKey));
                        } else {
                            VX_TRY(requireEngine(token));
                            SessionKeyHandle handle = 0;
                            VX_TRY(token.md->importSessionKey(token, {}, handle));
                            *phKey = handle;
                        }
                        logMessage("*phKey", {logHex("*phKey", *phKey)});
                        return VXR_OK;
                    });
}

DWORD WINAPI MDImportSessionKey(CARD_DATA* card, LPCWSTR pwszBlobType, LPCWSTR pwszAlgId, PCARD_KEY_HANDLE phKey,
                                PBYTE pbInput, DWORD cbInput) {
    return cardCall({kModule, __func__, CardUpdate::Usual, true}, card,
                    {logPtr("card", card), logCallerText("pwszBlobType", pwszBlobType),
                     logCallerText("pwszAlgId", pwszAlgId), logCallerSecret("pbInput", pbInput, cbInput)},
                    [&](Token& token) -> VxResult {
                        if (!callerCanWrite(phKey) || !isCallerName(pwszBlobType, kKeyDataBlobType) ||
                            pwszAlgId == nullptr || !isCallerText(pwszAlgId) || !isAlgorithmName(pwszAlgId) ||
                            cbInput <= kKeyDataBlobHeader || !callerCanRead(pbInput, cbInput) ||
                            !startsWithKeyDataMagic({pbInput, cbInput})) {
                            return SCARD_E_INVALID_PARAMETER;
                        }
                        if (!token.isServerSKI) {
                            logWrongContext(token, "SKI: MDImportSessionKey called in non Server mode!\n");
                            return SCARD_E_INVALID_PARAMETER;
                        }
                        *phKey = 0;
                        ByteView key;
                        ByteView rest;
                        VX_TRY(keyOfDataBlob({pbInput, cbInput}, key, rest));
                        VX_TRY(importServerKey(token, serverAlgorithm(pwszAlgId, key.size()), key, *phKey));
                        logMessage("*phKey", {logHex("*phKey", *phKey)});
                        return VXR_OK;
                    });
}

DWORD WINAPI MDEncryptData(CARD_DATA* card, CARD_KEY_HANDLE hKey, LPCWSTR pwszSecureFunction, PBYTE pbInput,
                           DWORD cbInput, DWORD dwFlags, PCARD_ENCRYPTED_DATA* ppEncryptedData,
                           PDWORD pcEncryptedData) {
    return cardCall(
        {kModule, __func__, CardUpdate::Usual, true}, card,
        {logPtr("card", card), logHex("hKey", hKey), logCallerText("pwszSecureFunction", pwszSecureFunction),
         logHex("dwFlags", dwFlags), logCallerSecret("pbInput", pbInput, cbInput)},
        [&](Token& token) -> VxResult {
            SecureFunction function = SecureFunction::ImportKeyPair;
            if (hKey == 0 || !isSecureFunction(pwszSecureFunction, function) || cbInput == 0 ||
                !callerCanRead(pbInput, cbInput) || dwFlags != kSecureFunctionFlags ||
                !callerCanWrite(ppEncryptedData) || !callerCanWrite(pcEncryptedData)) {
                return SCARD_E_INVALID_PARAMETER;
            }
            *ppEncryptedData = nullptr;
            *pcEncryptedData = 0;
            return encryptData(token, hKey, function, {pbInput, cbInput}, ppEncryptedData, pcEncryptedData);
        });
}

DWORD WINAPI CardGetKeyProperty(CARD_DATA* card, CARD_KEY_HANDLE hKey, LPCWSTR pwszProperty, PBYTE pbData, DWORD cbData,
                                PDWORD pdwDataLen, DWORD dwFlags) {
    return cardCall({kModule, __func__, CardUpdate::Usual, true}, card,
                    {logCallerText("pwszProperty", pwszProperty), logInt("cbData", cbData), logHex("dwFlags", dwFlags)},
                    [&](Token& token) -> VxResult {
                        if (hKey == 0 || !isCallerName(pwszProperty, CKP_BLOCK_LENGTH) || cbData == 0 ||
                            !callerCanWrite(pbData, cbData) || !callerCanWrite(pdwDataLen) || dwFlags != 0) {
                            return SCARD_E_INVALID_PARAMETER;
                        }
                        if (isCardContextKey(token, hKey)) {
                            VX_TRY(requireEngine(token));
                            const auto handle = static_cast<SessionKeyHandle>(hKey);
                            uint32_t length = 0;
                            const PropertyOutput out = {.room = {pbData, cbData}, .length = length};
                            const VxResult result = token.md->getKeyProperty(token, handle, CKP_BLOCK_LENGTH, out, 0);
                            *pdwDataLen = length;
                            VX_TRY(result);
                        } else {
                            if (!token.isServerSKI) logMessage("SKI: CarGetKeyProperty called in wrong context!\n");
                            VX_TRY(getServerBlockLength(token, hKey, pbData, cbData, pdwDataLen));
                        }
                        logMessage("pbData", {logSecretBytes("pbData", {pbData, *pdwDataLen})});
                        return VXR_OK;
                    });
}

DWORD WINAPI CardSetKeyProperty(CARD_DATA* card, CARD_KEY_HANDLE hKey, LPCWSTR pwszProperty, PBYTE pbInput,
                                DWORD cbInput, DWORD dwFlags) {
    return cardCall(
        {kModule, __func__, CardUpdate::Usual, true}, card,
        {logCallerText("pwszProperty", pwszProperty), logHex("dwFlags", dwFlags),
         logCallerSecret("pbInput", pbInput, cbInput)},
        [&](Token& token) -> VxResult {
            const bool chaining = isCallerName(pwszProperty, CKP_CHAINING_MODE);
            const bool iv = isCallerName(pwszProperty, CKP_INITIALIZATION_VECTOR);
            if (hKey == 0 || !(chaining || iv) || cbInput == 0 || !callerCanRead(pbInput, cbInput) || dwFlags != 0) {
                return SCARD_E_INVALID_PARAMETER;
            }
            const ByteView value(pbInput, cbInput);
            if (chaining && !isChainingModeCbc(value)) return SCARD_E_INVALID_PARAMETER;
            if (isCardContextKey(token, hKey)) {
                VX_TRY(requireEngine(token));
                return token.md->setKeyProperty(token, static_cast<SessionKeyHandle>(hKey), pwszProperty, value, 0);
            }
            if (!token.isServerSKI) logMessage("SKI: CarSetKeyProperty called in wrong context!\n");
            return setServerKeyProperty(token, hKey, chaining, value);
        });
}

DWORD WINAPI CardDestroyKey(CARD_DATA* card, CARD_KEY_HANDLE hKey) {
    return cardCall({kRsaModule, __func__, CardUpdate::Usual, true}, card, {logPtr("card", card), logHex("hKey", hKey)},
                    [&](Token& token) -> VxResult {
                        if (hKey == 0) return SCARD_E_INVALID_PARAMETER;
                        if (isCardContextKey(token, hKey)) {
                            VX_TRY(requireEngine(token));
                            return token.md->destroyKey(token, static_cast<SessionKeyHandle>(hKey));
                        }
                        if (!token.isServerSKI) logMessage("SKI: CarDestroyKey called in wrong context!\n");
                        return destroyServerKey(token, hKey);
                    });
}

DWORD WINAPI CardProcessEncryptedData(CARD_DATA* card, CARD_KEY_HANDLE hKey, LPCWSTR pwszSecureFunction,
                                      PCARD_ENCRYPTED_DATA pEncryptedData, DWORD cEncryptedData, PBYTE pbOutput,
                                      DWORD cbOutput, PDWORD pdwOutputLen, DWORD dwFlags) {
    return cardCall(
        {kRsaModule, __func__}, card,
        {logPtr("card", card), logHex("hKey", hKey), logCallerText("pwszSecureFunction", pwszSecureFunction),
         logHex("dwFlags", dwFlags), logInt("cEncryptedData", cEncryptedData)},
        [&](Token& token) -> VxResult {
            logEncryptedItems(pEncryptedData, cEncryptedData);
            SecureFunction function = SecureFunction::ImportKeyPair;
            if (hKey == 0 || !isSecureFunction(pwszSecureFunction, function) || cEncryptedData == 0 ||
                !callerCanRead(pEncryptedData, sizeof(CARD_ENCRYPTED_DATA) * cEncryptedData) ||
                dwFlags != kSecureFunctionFlags || !callerCanWrite(pdwOutputLen) ||
                (pbOutput != nullptr && !callerCanWrite(pbOutput, cbOutput))) {
                return SCARD_E_INVALID_PARAMETER;
            }
            *pdwOutputLen = 0;
            if (token.isServerSKI || cEncryptedData != 1) return SCARD_E_INVALID_PARAMETER;
            VX_TRY(processEncryptedData(token, hKey, pwszSecureFunction, function, pEncryptedData[0], pbOutput,
                                        cbOutput, pdwOutputLen));
            if (pbOutput != nullptr) logMessage("pbOutput", {logSecretBytes("pbOutput", {pbOutput, *pdwOutputLen})});
            return VXR_OK;
        });
}
