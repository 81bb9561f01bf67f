// The card operations with which CardAcquireContext fills the caller's record.
#pragma once

#include "windows/minidriver.h"

// The context.
DWORD WINAPI CardDeleteContext(CARD_DATA* card);
// The caller sets dwVersion before the call; a version above the current one gives
// VXR_REVISION_MISMATCH. Compression is reported as absent, and key generation is offered when the
// card can be written.
DWORD WINAPI CardQueryCapabilities(CARD_DATA* card, PCARD_CAPABILITIES pCaps);

// PINs.
DWORD WINAPI CardAuthenticatePin(CARD_DATA* card, LPWSTR pwszUserId, PBYTE pbPin, DWORD cbPin,
                                 PDWORD pcAttemptsRemaining);
// A session PIN, when one is asked for, comes back in memory from the caller's allocation
// callback, and the caller frees it.
DWORD WINAPI CardAuthenticateEx(CARD_DATA* card, PIN_ID PinId, DWORD dwFlags, PBYTE pbPinData, DWORD cbPinData,
                                PBYTE* ppbSessionPin, PDWORD pcbSessionPin, PDWORD pcAttemptsRemaining);
// The challenge is the caller's to free. Its answer goes back through CardAuthenticateChallenge.
DWORD WINAPI CardGetChallenge(CARD_DATA* card, PBYTE* ppbChallengeData, PDWORD pcbChallengeData);
DWORD WINAPI CardGetChallengeEx(CARD_DATA* card, PIN_ID PinId, PBYTE* ppbChallengeData, PDWORD pcbChallengeData,
                                DWORD dwFlags);
// Answers the challenge that CardGetChallenge gave out before; without one there is nothing to
// check the response against.
DWORD WINAPI CardAuthenticateChallenge(CARD_DATA* card, PBYTE pbResponseData, DWORD cbResponseData,
                                       PDWORD pcAttemptsRemaining);
DWORD WINAPI CardDeauthenticate(CARD_DATA* card, LPWSTR pwszUserId, DWORD dwFlags);
// PinSet is a bit mask, not a PIN id: PIN n is bit 1 << n, so PINs 1 and 2 together are 0x6.
DWORD WINAPI CardDeauthenticateEx(CARD_DATA* card, PIN_SET PinSet, DWORD dwFlags);
DWORD WINAPI CardChangeAuthenticator(CARD_DATA* card, LPWSTR pwszUserId, PBYTE pbCurrentAuthenticator,
                                     DWORD cbCurrentAuthenticator, PBYTE pbNewAuthenticator, DWORD cbNewAuthenticator,
                                     DWORD cRetryCount, DWORD dwFlags, PDWORD pcAttemptsRemaining);
// The PIN that authorises the change and the PIN that is changed are named apart, and dwFlags
// tells a change from an unblock.
DWORD WINAPI CardChangeAuthenticatorEx(CARD_DATA* card, DWORD dwFlags, PIN_ID dwAuthenticatingPinId,
                                       PBYTE pbAuthenticatingPinData, DWORD cbAuthenticatingPinData,
                                       PIN_ID dwTargetPinId, PBYTE pbTargetData, DWORD cbTargetData, DWORD cRetryCount,
                                       PDWORD pcAttemptsRemaining);
DWORD WINAPI CardUnblockPin(CARD_DATA* card, LPWSTR pwszUserId, PBYTE pbAuthenticationData, DWORD cbAuthenticationData,
                            PBYTE pbNewPinData, DWORD cbNewPinData, DWORD cRetryCount, DWORD dwFlags);

// Files.
DWORD WINAPI CardCreateDirectory(CARD_DATA* card, LPSTR pszDirectoryName,
                                 CARD_DIRECTORY_ACCESS_CONDITION AccessCondition);
// The root cannot be named here: a null name is refused, as is an empty one.
DWORD WINAPI CardDeleteDirectory(CARD_DATA* card, LPSTR pszDirectoryName);
// The size may be at most 0x7FEF, which is 32751 bytes. A null directory name stands for the root,
// here and in the other calls on files.
DWORD WINAPI CardCreateFile(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR pszFileName, DWORD cbInitialCreationSize,
                            CARD_FILE_ACCESS_CONDITION AccessCondition);
// The content is the caller's to free. An empty file succeeds with a null pointer and a size of 0.
DWORD WINAPI CardReadFile(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR pszFileName, DWORD dwFlags, PBYTE* ppbData,
                          PDWORD pcbData);
// Too much data gives SCARD_E_WRITE_TOO_MANY, whatever the other arguments are. Some files have a
// write handler of their own.
DWORD WINAPI CardWriteFile(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR pszFileName, DWORD dwFlags, PBYTE pbData,
                           DWORD cbData);
// Needs a card that can be written; dwFlags must be 0.
DWORD WINAPI CardDeleteFile(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR pszFileName, DWORD dwFlags);
// With dwFlags 0 it lists the files of a directory, with 1 the directories. An empty list is
// reported as SCARD_E_FILE_NOT_FOUND, not as an empty success.
DWORD WINAPI CardEnumFiles(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR* pmszFileNames, LPDWORD pdwcbFileName,
                           DWORD dwFlags);
// As in CardQueryCapabilities, dwVersion is an input and must not be above the current version.
DWORD WINAPI CardGetFileInfo(CARD_DATA* card, LPSTR pszDirectoryName, LPSTR pszFileName, PCARD_FILE_INFO pCardFileInfo);
DWORD WINAPI CardQueryFreeSpace(CARD_DATA* card, DWORD dwFlags, PCARD_FREE_SPACE_INFO pCardFreeSpaceInfo);

// Containers and their keys.
DWORD WINAPI CardCreateContainer(CARD_DATA* card, BYTE bContainerIndex, DWORD dwFlags, DWORD dwKeySpec, DWORD dwKeySize,
                                 PBYTE pbKeyData);
// For elliptic-curve keys, cmCreateContainerEcc takes a dwKeySize of 0 as the size that the key
// spec implies. An import takes its key spec from the blob instead.
DWORD WINAPI CardCreateContainerEx(CARD_DATA* card, BYTE bContainerIndex, DWORD dwFlags, DWORD dwKeySpec,
                                   DWORD dwKeySize, PBYTE pbKeyData, PIN_ID PinId);
DWORD WINAPI CardDeleteContainer(CARD_DATA* card, BYTE bContainerIndex, DWORD dwReserved);
// The public keys come back in memory that the caller frees, one for the signature slot and one
// for the exchange slot.
DWORD WINAPI CardGetContainerInfo(CARD_DATA* card, BYTE bContainerIndex, DWORD dwFlags, PCONTAINER_INFO pContainerInfo);
DWORD WINAPI CardQueryKeySizes(CARD_DATA* card, DWORD dwKeySpec, DWORD dwFlags, PCARD_KEY_SIZES pKeySizes);
// With CARD_BUFFER_SIZE_ONLY, an elliptic-curve call reports the signature's length and makes
// none.
DWORD WINAPI CardSignData(CARD_DATA* card, PCARD_SIGNING_INFO pInfo);
// The plain text replaces the ciphertext in the caller's own buffer.
DWORD WINAPI CardRSADecrypt(CARD_DATA* card, PCARD_RSA_DECRYPT_INFO pInfo);
// First of three calls: it yields the index of a secret agreement, which CardDeriveKey uses and
// CardDestroyDHAgreement releases.
DWORD WINAPI CardConstructDHAgreement(CARD_DATA* card, PCARD_DH_AGREEMENT_INFO pAgreementInfo);
DWORD WINAPI CardDeriveKey(CARD_DATA* card, PCARD_DERIVE_KEY pAgreementInfo);
DWORD WINAPI CardDestroyDHAgreement(CARD_DATA* card, BYTE bSecretAgreementIndex, DWORD dwFlags);

// Properties.
DWORD WINAPI CardGetProperty(CARD_DATA* card, LPCWSTR wszProperty, PBYTE pbData, DWORD cbData, PDWORD pdwDataLen,
                             DWORD dwFlags);
DWORD WINAPI CardSetProperty(CARD_DATA* card, LPCWSTR wszProperty, PBYTE pbData, DWORD cbDataLen, DWORD dwFlags);
DWORD WINAPI CardGetContainerProperty(CARD_DATA* card, BYTE bContainerIndex, LPCWSTR wszProperty, PBYTE pbData,
                                      DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags);
DWORD WINAPI CardSetContainerProperty(CARD_DATA* card, BYTE bContainerIndex, LPCWSTR wszProperty, PBYTE pbData,
                                      DWORD cbDataLen, DWORD dwFlags);
DWORD WINAPI CardGetAlgorithmProperty(CARD_DATA* card, LPCWSTR pwszAlgId, LPCWSTR pwszProperty, PBYTE pbData,
                                      DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags);

// Session keys and secure key injection.
DWORD WINAPI MDImportSessionKey(CARD_DATA* card, LPCWSTR pwszBlobType, LPCWSTR pwszAlgId, PCARD_KEY_HANDLE phKey,
                                PBYTE pbInput, DWORD cbInput);
// Encrypts with a key handle from MDImportSessionKey. The resulting array is the form of input
// that CardProcessEncryptedData takes.
DWORD WINAPI MDEncryptData(CARD_DATA* card, CARD_KEY_HANDLE hKey, LPCWSTR pwszSecureFunction, PBYTE pbInput,
                           DWORD cbInput, DWORD dwFlags, PCARD_ENCRYPTED_DATA* ppEncryptedData, PDWORD pcEncryptedData);
DWORD WINAPI CardImportSessionKey(CARD_DATA* card, BYTE bContainerIndex, LPVOID pPaddingInfo, LPCWSTR pwszBlobType,
                                  LPCWSTR pwszAlgId, PCARD_KEY_HANDLE phKey, PBYTE pbInput, DWORD cbInput,
                                  DWORD dwFlags);
DWORD WINAPI CardGetSharedKeyHandle(CARD_DATA* card, PBYTE pbInput, DWORD cbInput, PBYTE* ppbOutput, PDWORD pcbOutput,
                                    PCARD_KEY_HANDLE phKey);
DWORD WINAPI CardGetKeyProperty(CARD_DATA* card, CARD_KEY_HANDLE hKey, LPCWSTR pwszProperty, PBYTE pbData, DWORD cbData,
                                PDWORD pdwDataLen, DWORD dwFlags);
DWORD WINAPI CardSetKeyProperty(CARD_DATA* card, CARD_KEY_HANDLE hKey, LPCWSTR pwszProperty, PBYTE pbInput,
                                DWORD cbInput, DWORD dwFlags);
// Ends a key handle that one of the calls above gave out; the handle must not be used afterwards.
DWORD WINAPI CardDestroyKey(CARD_DATA* card, CARD_KEY_HANDLE hKey);
DWORD WINAPI CardProcessEncryptedData(CARD_DATA* card, CARD_KEY_HANDLE hKey, LPCWSTR pwszSecureFunction,
                                      PCARD_ENCRYPTED_DATA pEncryptedData, DWORD cEncryptedData, PBYTE pbOutput,
                                      DWORD cbOutput, PDWORD pdwOutputLen, DWORD dwFlags);
