// Session keys, and the secure functions that travel encrypted under one. A card context hands them to the card; a
// server-mode context keeps them itself (server_keys.h).
#include <cwchar>

#include "MINIDRIVER/entry_points.h"
#include "MINIDRIVER/frame.h"
#include "MINIDRIVER/server_keys.h"
#include "TOOL/base/byte_reader.h"

namespace {

constexpr const char* kModule = "cmMain";
constexpr const char* kRsaModule = "cmRSA";

// A card's session keys have handles of one byte; a server-mode context's keys are CryptoAPI's.
constexpr CARD_KEY_HANDLE kFirstCapiHandle = 0x100;

// A list of accepted values, not a mask: 1, 2 and 8 pass, while a combination such as 3 is
// refused.
constexpr DWORD kImportFlags[] = {1, 2, 8};
constexpr DWORD kSecureFunctionFlags = 1;

constexpr size_t kAuthenticateResponse = 12;
constexpr size_t kChangeResponse = 8;

bool isAlgorithmName(const wchar_t* name) {
    return std::wcscmp(name, CARD_3DES_ALGORITHM) == 0 || std::wcscmp(name, CARD_3DES_112_ALGORITHM) == 0 ||
           std::wcscmp(name, CARD_AES_ALGORITHM) == 0;
}

// The null test and isCallerText come before the comparison, which would otherwise read through an
// unchecked pointer. The match is exact, including case.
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

// Splits the handle range at 0x100: 0xFF still fits a card handle's single byte, 0x100 does not.
bool isServerKey(CARD_KEY_HANDLE key) {
    return key >= kFirstCapiHandle;
}

void logWrongContext(const Token& token, const char* text) {
    logMessage(text, {logInt("token->isServerSKI", token.isServerSKI)});
}

// The caller's wide string, with or without its terminator.
bool isChainingModeCbc(ByteView value) {
    // sizeof counts the terminator too, so the full view is 32 bytes for 15 two-byte characters
    // and their end, and the second comparison takes the first 30.
    const ByteView cbc(reinterpret_cast<const uint8_t*>(CARD_CHAIN_MODE_CBC), sizeof CARD_CHAIN_MODE_CBC);
    return bytesEqual(value, cbc) || bytesEqual(value, cbc.first(cbc.size() - sizeof(wchar_t)));
}

// For the card branches, which call through token.md. The server branches work with CryptoAPI and
// have no use for the engine, so they do not ask for it.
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
    // This runs ahead of the parameter checks, so it tests the array itself before reading an
    // element; an unreadable array is passed over here and refused later by the entry point.
    if (!callerCanRead(items, sizeof *items * count)) return;
    for (DWORD i = 0; i < count; ++i) {
        logMessage("Encrypted", {logInt("i", i), logCallerSecret("pEncryptedData[i].pbEncryptedData",
                                                                 items[i].pbEncryptedData, items[i].cbEncryptedData)});
    }
}

// A card's session key: its one-byte handle is what the engine takes.
bool isCardContextKey(const Token& token, CARD_KEY_HANDLE key) {
    // False in two different cases: a server-mode token, or a card token given a handle of 0x100
    // or more. The callers send both to the server functions, which refuse a token that has no
    // CryptoAPI context.
    return !token.isServerSKI && !isServerKey(key);
}

VxResult processEncryptedData(Token& token, CARD_KEY_HANDLE key, const wchar_t* name, SecureFunction function,
                              const CARD_ENCRYPTED_DATA& item, PBYTE output, DWORD outputSize, PDWORD outputLength) {
    *outputLength = 0;
    // A null output asks for the length: 12 for authentication, 8 for a change, and nothing is
    // processed. A key pair import has no such query, so with a null output it goes on to do the
    // work.
    if (output == nullptr && function != SecureFunction::ImportKeyPair) {
        *outputLength = function == SecureFunction::Authenticate ? kAuthenticateResponse : kChangeResponse;
        return VXR_OK;
    }
    // A larger handle is no key of the card's, and cut to a byte it would name another.
    if (isServerKey(key)) return SCARD_E_INVALID_PARAMETER;
    if (!callerCanRead(item.pbEncryptedData, item.cbEncryptedData)) return SCARD_E_INVALID_PARAMETER;
    uint32_t length = 0;
    const PropertyOutput out = {.room = {output, output == nullptr ? 0 : outputSize}, .length = length};
    // On failure the caller's length keeps the zero from the top, as the engine's length is copied
    // after success.
    VX_TRY(token.md->processEncData(token, static_cast<SessionKeyHandle>(key), name,
                                    {item.pbEncryptedData, item.cbEncryptedData}, out, kSecureFunctionFlags));
    *outputLength = length;
    return VXR_OK;
}

}  // namespace

// Loads a session key through the card's engine and returns its one-byte handle widened to the
// caller's type. Server-mode tokens are refused here; MDImportSessionKey is their counterpart.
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
            // The input has to be longer than the header, which leaves at least one byte behind
            // it. The caller's handle is cleared after these checks, so a refused parameter leaves
            // it as it was, and a failing engine call leaves it zero.
            if (!isCallerName(pwszBlobType, kKeyDataBlobType) || pwszAlgId == nullptr || !isCallerText(pwszAlgId) ||
                !isAlgorithmName(pwszAlgId) || !callerCanWrite(phKey) || cbInput <= kKeyDataBlobHeader ||
                !callerCanRead(pbInput, cbInput) || !knownFlags || token.isServerSKI) {
                return SCARD_E_INVALID_PARAMETER;
            }
            *phKey = 0;
            const ByteView input(pbInput, cbInput);
            // The caller has to name the key data blob type, but the leading magic decides what
            // the engine is told: without it the input goes on as raw key data. The whole input is
            // passed either way, header bytes included.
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

// Gives a handle to the shared key by two routes. In server mode the key comes from the caller's
// blob or the settings and lands in CryptoAPI; on a card the engine gets a default import request,
// and the caller's input is not passed on. The two output parameters stay unwritten.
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
                            // No input is valid here and makes cmSharedServerKey turn to the
                            // settings; a length without readable bytes is refused.
                            if (cbInput != 0 && !callerCanRead(pbInput, cbInput)) return SCARD_E_INVALID_PARAMETER;
                            const ByteView input = pbInput == nullptr ? ByteView() : ByteView(pbInput, cbInput);
                            VX_TRY(cmSharedServerKey(token, input, *phKey));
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

// The server-mode import: the key goes into CryptoAPI instead of a card, ready for MDEncryptData.
// CardImportSessionKey takes a blob without the magic, whereas this one refuses it, because the
// key is cut out by the blob's layout.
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
                        VX_TRY(cmKeyOfDataBlob({pbInput, cbInput}, key, rest));
                        // The size of the extracted key, not of the whole input, picks the AES
                        // variant: 32 key bytes give AES-256.
                        VX_TRY(cmImportServerKey(token, cmServerAlgorithm(pwszAlgId, key.size()), key, *phKey));
                        logMessage("*phKey", {logHex("*phKey", *phKey)});
                        return VXR_OK;
                    });
}

// Produces the single encrypted item that a card context later takes in through
// CardProcessEncryptedData; both accept the same function names and the same flag. The key has to
// come from an import on this token, which also sets up the CryptoAPI context.
DWORD WINAPI MDEncryptData(CARD_DATA* card, CARD_KEY_HANDLE hKey, LPCWSTR pwszSecureFunction, PBYTE pbInput,
                           DWORD cbInput, DWORD dwFlags, PCARD_ENCRYPTED_DATA* ppEncryptedData,
                           PDWORD pcEncryptedData) {
    return cardCall(
        {kModule, __func__, CardUpdate::Usual, true}, card,
        {logPtr("card", card), logHex("hKey", hKey), logCallerText("pwszSecureFunction", pwszSecureFunction),
         logHex("dwFlags", dwFlags), logCallerSecret("pbInput", pbInput, cbInput)},
        [&](Token& token) -> VxResult {
            SecureFunction function = SecureFunction::ImportKeyPair;
            // Both output pointers are tested here because they are cleared right after; from then
            // on a failure leaves a null item and a zero count.
            if (hKey == 0 || !isSecureFunction(pwszSecureFunction, function) || cbInput == 0 ||
                !callerCanRead(pbInput, cbInput) || dwFlags != kSecureFunctionFlags ||
                !callerCanWrite(ppEncryptedData) || !callerCanWrite(pcEncryptedData)) {
                return SCARD_E_INVALID_PARAMETER;
            }
            *ppEncryptedData = nullptr;
            *pcEncryptedData = 0;
            if (!token.isServerSKI) {
                logWrongContext(token, "SKI: MDEncryptData called in non Server mode!\n");
                return SCARD_E_INVALID_PARAMETER;
            }
            return cmEncryptSecureFunction(token, hKey, function, {pbInput, cbInput}, ppEncryptedData, pcEncryptedData);
        });
}

// The block length is the one property that can be read, and a buffer size of zero is refused, so
// there is no separate size query. Card keys are answered by the engine, the others by CryptoAPI.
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
                            // The result is held back until the length has been stored, so the
                            // caller gets the engine's length on a failure too.
                            const VxResult result = token.md->getKeyProperty(token, handle, CKP_BLOCK_LENGTH, out, 0);
                            *pdwDataLen = length;
                            VX_TRY(result);
                        } else {
                            // A card token with a handle of 0x100 or more lands here. The call is
                            // logged and still passed on, and it fails unless the token holds a
                            // CryptoAPI context.
                            if (!token.isServerSKI) logMessage("SKI: CarGetKeyProperty called in wrong context!\n");
                            VX_TRY(cmGetServerBlockLength(token, hKey, pbData, cbData, pdwDataLen));
                        }
                        logMessage("pbData", {logSecretBytes("pbData", {pbData, *pdwDataLen})});
                        return VXR_OK;
                    });
}

// Sets the chaining mode or the IV, and nothing else. Card keys get the property name and value as
// given; for CryptoAPI keys the `chaining` flag replaces the name.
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
            // This has to happen before the branch, because cmSetServerKeyProperty sets CBC
            // without looking at the value; another mode would be accepted there and quietly
            // become CBC.
            if (chaining && !isChainingModeCbc(value)) return SCARD_E_INVALID_PARAMETER;
            if (isCardContextKey(token, hKey)) {
                VX_TRY(requireEngine(token));
                return token.md->setKeyProperty(token, static_cast<SessionKeyHandle>(hKey), pwszProperty, value, 0);
            }
            if (!token.isServerSKI) logMessage("SKI: CarSetKeyProperty called in wrong context!\n");
            return cmSetServerKeyProperty(token, hKey, chaining, value);
        });
}

DWORD WINAPI CardDestroyKey(CARD_DATA* card, CARD_KEY_HANDLE hKey) {
    return cardCall({kRsaModule, __func__, CardUpdate::Usual, true}, card, {logPtr("card", card), logHex("hKey", hKey)},
                    [&](Token& token) -> VxResult {
                        if (hKey == 0) return SCARD_E_INVALID_PARAMETER;
                        // The handle's range picks the owner: a card key is cut to its one byte
                        // without loss, since isCardContextKey has ruled out 0x100 and above.
                        if (isCardContextKey(token, hKey)) {
                            VX_TRY(requireEngine(token));
                            return token.md->destroyKey(token, static_cast<SessionKeyHandle>(hKey));
                        }
                        if (!token.isServerSKI) logMessage("SKI: CarDestroyKey called in wrong context!\n");
                        return cmDestroyServerKey(token, hKey);
                    });
}

// Has the card's engine process an item that MDEncryptData made, under a session key from
// CardImportSessionKey or CardGetSharedKeyHandle. Nothing here decrypts the data; the item goes on
// as it came.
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
            // A null output is allowed, as it serves for the length query and for key pair
            // imports.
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
