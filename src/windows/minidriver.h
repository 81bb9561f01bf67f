// The Windows smart-card minidriver interface, version 7: its constants, records and function types, under Windows' own
// names. MinGW's cardmod.h stops at version 5 and has wrong values, so it is never included.
#pragma once

#include <cstddef>

#include "TOOL/base/win32.h"

#include <bcrypt.h>
#include <wincrypt.h>
#include <winscard.h>

using PIN_ID = DWORD;
using PIN_SET = DWORD;  // Bit n stands for the PIN with identifier n.
using CARD_KEY_HANDLE = ULONG_PTR;
using PCARD_KEY_HANDLE = CARD_KEY_HANDLE*;

// Interface versions.
inline constexpr DWORD CARD_DATA_VERSION_SEVEN = 7;
inline constexpr DWORD CARD_DATA_VERSION_SIX = 6;
inline constexpr DWORD CARD_DATA_VERSION_FIVE = 5;
inline constexpr DWORD CARD_DATA_VERSION_FOUR = 4;
inline constexpr DWORD CARD_DATA_CURRENT_VERSION = 7;

// Record versions.
inline constexpr DWORD CARD_CACHE_FILE_CURRENT_VERSION = 1;
inline constexpr DWORD CARD_CAPABILITIES_CURRENT_VERSION = 1;
inline constexpr DWORD PIN_CACHE_POLICY_CURRENT_VERSION = 6;
inline constexpr DWORD PIN_INFO_CURRENT_VERSION = 6;
inline constexpr DWORD CONTAINER_INFO_CURRENT_VERSION = 1;
inline constexpr DWORD CARD_FILE_INFO_CURRENT_VERSION = 1;
inline constexpr DWORD CARD_FREE_SPACE_INFO_CURRENT_VERSION = 1;
inline constexpr DWORD CARD_KEY_SIZES_CURRENT_VERSION = 1;
inline constexpr DWORD CARD_RSA_KEY_DECRYPT_INFO_VERSION_ONE = 1;
inline constexpr DWORD CARD_RSA_KEY_DECRYPT_INFO_VERSION_TWO = 2;
inline constexpr DWORD CARD_RSA_KEY_DECRYPT_INFO_CURRENT_VERSION = 2;
inline constexpr DWORD CARD_SIGNING_INFO_BASIC_VERSION = 1;
inline constexpr DWORD CARD_SIGNING_INFO_CURRENT_VERSION = 2;
inline constexpr DWORD CARD_DH_AGREEMENT_INFO_VERSION = 2;
inline constexpr DWORD CARD_DERIVE_KEY_VERSION = 1;
inline constexpr DWORD CARD_DERIVE_KEY_VERSION_TWO = 2;
inline constexpr DWORD CARD_DERIVE_KEY_CURRENT_VERSION = 2;
inline constexpr DWORD CARD_IMPORT_KEYPAIR_VERSION_SEVEN = 7;
inline constexpr DWORD CARD_IMPORT_KEYPAIR_CURRENT_VERSION = 7;
inline constexpr DWORD CARD_CHANGE_AUTHENTICATOR_VERSION_SEVEN = 7;
inline constexpr DWORD CARD_CHANGE_AUTHENTICATOR_CURRENT_VERSION = 7;
inline constexpr DWORD CARD_CHANGE_AUTHENTICATOR_RESPONSE_VERSION_SEVEN = 7;
inline constexpr DWORD CARD_CHANGE_AUTHENTICATOR_RESPONSE_CURRENT_VERSION = 7;
inline constexpr DWORD CARD_AUTHENTICATE_VERSION_SEVEN = 7;
inline constexpr DWORD CARD_AUTHENTICATE_CURRENT_VERSION = 7;
inline constexpr DWORD CARD_AUTHENTICATE_RESPONSE_VERSION_SEVEN = 7;
inline constexpr DWORD CARD_AUTHENTICATE_RESPONSE_CURRENT_VERSION = 7;

// Signing and derivation flags.
inline constexpr DWORD CARD_PADDING_INFO_PRESENT = 0x40000000;
inline constexpr DWORD CARD_BUFFER_SIZE_ONLY = 0x20000000;
inline constexpr DWORD CARD_RETURN_KEY_HANDLE = 0x1000000;

// Padding types. They are not CNG's flags, where OAEP is 4 and PSS is 8.
inline constexpr DWORD CARD_PADDING_NONE = 1;
inline constexpr DWORD CARD_PADDING_PKCS1 = 2;
inline constexpr DWORD CARD_PADDING_PSS = 4;
inline constexpr DWORD CARD_PADDING_OAEP = 8;

// Container creation.
inline constexpr DWORD CARD_CREATE_CONTAINER_KEY_GEN = 1;
inline constexpr DWORD CARD_CREATE_CONTAINER_KEY_IMPORT = 2;

// Key specs, beside CryptoAPI's AT_KEYEXCHANGE and AT_SIGNATURE.
inline constexpr DWORD AT_ECDSA_P256 = 3;
inline constexpr DWORD AT_ECDSA_P384 = 4;
inline constexpr DWORD AT_ECDSA_P521 = 5;
inline constexpr DWORD AT_ECDHE_P256 = 6;
inline constexpr DWORD AT_ECDHE_P384 = 7;
inline constexpr DWORD AT_ECDHE_P521 = 8;

// Roles.
inline constexpr DWORD MAX_PINS = 8;
inline constexpr DWORD ROLE_EVERYONE = 0;
inline constexpr DWORD ROLE_USER = 1;
inline constexpr DWORD ROLE_ADMIN = 2;
inline constexpr DWORD PIN_SET_NONE = 0;
inline constexpr DWORD PIN_SET_ALL_ROLES = 0xFF;

// Authentication flags, version 4 calls.
inline constexpr DWORD CARD_AUTHENTICATE_PIN_CHALLENGE_RESPONSE = 1;
inline constexpr DWORD CARD_AUTHENTICATE_PIN_PIN = 2;

// Authentication flags, Ex calls.
inline constexpr DWORD CARD_AUTHENTICATE_GENERATE_SESSION_PIN = 0x10000000;
inline constexpr DWORD CARD_AUTHENTICATE_SESSION_PIN = 0x20000000;
inline constexpr DWORD CARD_PIN_SILENT_CONTEXT = 0x40;

// PIN change.
inline constexpr DWORD PIN_CHANGE_FLAG_UNBLOCK = 1;
inline constexpr DWORD PIN_CHANGE_FLAG_CHANGEPIN = 2;

// PIN strength.
inline constexpr DWORD CARD_PIN_STRENGTH_PLAINTEXT = 1;
inline constexpr DWORD CARD_PIN_STRENGTH_SESSION_PIN = 2;

// PIN_INFO flags.
inline constexpr DWORD PIN_INFO_REQUIRE_SECURE_ENTRY = 1;

// Cache modes.
inline constexpr DWORD CP_CACHE_MODE_GLOBAL_CACHE = 1;
inline constexpr DWORD CP_CACHE_MODE_SESSION_ONLY = 2;
inline constexpr DWORD CP_CACHE_MODE_NO_CACHE = 3;

// Container map.
inline constexpr DWORD MAX_CONTAINER_NAME_LEN = 39;
inline constexpr DWORD CONTAINER_MAP_VALID_CONTAINER = 1;
inline constexpr DWORD CONTAINER_MAP_DEFAULT_CONTAINER = 2;

// Key injection.
inline constexpr DWORD CARD_SECURE_KEY_INJECTION_NO_CARD_MODE = 1;
inline constexpr DWORD CARD_KEY_IMPORT_PLAIN_TEXT = 1;
inline constexpr DWORD CARD_KEY_IMPORT_RSA_KEYEST = 2;
inline constexpr DWORD CARD_KEY_IMPORT_ECC_KEYEST = 4;
inline constexpr DWORD CARD_KEY_IMPORT_SHARED_SYMMETRIC = 8;
inline constexpr DWORD CARD_CIPHER_OPERATION = 1;
inline constexpr DWORD CARD_ASYMMETRIC_OPERATION = 2;
inline constexpr DWORD CARD_BLOCK_PADDING = 1;

// Other.
inline constexpr DWORD SCARD_PROVIDER_CARD_MODULE = 0x80000001;
inline constexpr DWORD CARD_DATA_VALUE_UNKNOWN = 0xFFFFFFFF;

enum CARD_DIRECTORY_ACCESS_CONDITION : DWORD {
    InvalidDirAc = 0,
    UserCreateDeleteDirAc = 1,
    AdminCreateDeleteDirAc = 2,
};

enum CARD_FILE_ACCESS_CONDITION : DWORD {
    InvalidAc = 0,
    EveryoneReadUserWriteAc = 1,
    UserWriteExecuteAc = 2,
    EveryoneReadAdminWriteAc = 3,
    UnknownAc = 4,
    UserReadWriteAc = 5,
    AdminReadWriteAc = 6,
};

enum SECRET_TYPE : DWORD {
    AlphaNumericPinType = 0,
    ExternalPinType = 1,
    ChallengeResponsePinType = 2,
    EmptyPinType = 3,
};

enum SECRET_PURPOSE : DWORD {
    AuthenticationPin = 0,
    DigitalSignaturePin = 1,
    EncryptionPin = 2,
    NonRepudiationPin = 3,
    AdministratorPin = 4,
    PrimaryCardPin = 5,
    UnblockOnlyPin = 6,
};

enum PIN_CACHE_POLICY_TYPE : DWORD {
    PinCacheNormal = 0,
    PinCacheTimed = 1,
    PinCacheNone = 2,
    PinCacheAlwaysPrompt = 3,
};

// Card properties.
inline constexpr wchar_t CP_CARD_FREE_SPACE[] = L"Free Space";
inline constexpr wchar_t CP_CARD_CAPABILITIES[] = L"Capabilities";
inline constexpr wchar_t CP_CARD_KEYSIZES[] = L"Key Sizes";
inline constexpr wchar_t CP_CARD_READ_ONLY[] = L"Read Only Mode";
inline constexpr wchar_t CP_CARD_CACHE_MODE[] = L"Cache Mode";
inline constexpr wchar_t CP_SUPPORTS_WIN_X509_ENROLLMENT[] = L"Supports Windows x.509 Enrollment";
inline constexpr wchar_t CP_CARD_GUID[] = L"Card Identifier";
inline constexpr wchar_t CP_CARD_SERIAL_NO[] = L"Card Serial Number";
inline constexpr wchar_t CP_CARD_PIN_INFO[] = L"PIN Information";
inline constexpr wchar_t CP_CARD_LIST_PINS[] = L"PIN List";
inline constexpr wchar_t CP_CARD_AUTHENTICATED_STATE[] = L"Authenticated State";
inline constexpr wchar_t CP_CARD_PIN_STRENGTH_VERIFY[] = L"PIN Strength Verify";
inline constexpr wchar_t CP_CARD_PIN_STRENGTH_CHANGE[] = L"PIN Strength Change";
inline constexpr wchar_t CP_CARD_PIN_STRENGTH_UNBLOCK[] = L"PIN Strength Unblock";
inline constexpr wchar_t CP_PARENT_WINDOW[] = L"Parent Window";
inline constexpr wchar_t CP_PIN_CONTEXT_STRING[] = L"PIN Context String";
inline constexpr wchar_t CP_KEY_IMPORT_SUPPORT[] = L"Key Import Support";
inline constexpr wchar_t CP_ENUM_ALGORITHMS[] = L"Algorithms";
inline constexpr wchar_t CP_PADDING_SCHEMES[] = L"Padding Schemes";
inline constexpr wchar_t CP_CHAINING_MODES[] = L"Chaining Modes";

// Container properties.
inline constexpr wchar_t CCP_CONTAINER_INFO[] = L"Container Info";
inline constexpr wchar_t CCP_PIN_IDENTIFIER[] = L"PIN Identifier";
inline constexpr wchar_t CCP_ASSOCIATED_ECDH_KEY[] = L"Associated ECDH Key";

// Secure functions.
inline constexpr wchar_t CSF_IMPORT_KEYPAIR[] = L"Import Key Pair";
inline constexpr wchar_t CSF_CHANGE_AUTHENTICATOR[] = L"Change Authenticator";
inline constexpr wchar_t CSF_AUTHENTICATE[] = L"Authenticate";

// Key properties.
inline constexpr wchar_t CKP_CHAINING_MODE[] = L"ChainingMode";
inline constexpr wchar_t CKP_INITIALIZATION_VECTOR[] = L"IV";
inline constexpr wchar_t CKP_BLOCK_LENGTH[] = L"BlockLength";

// Algorithms and modes.
inline constexpr wchar_t CARD_3DES_112_ALGORITHM[] = L"3DES_112";
inline constexpr wchar_t CARD_3DES_ALGORITHM[] = L"3DES";
inline constexpr wchar_t CARD_AES_ALGORITHM[] = L"AES";
inline constexpr wchar_t CARD_CHAIN_MODE_CBC[] = L"ChainingModeCBC";

// User names.
inline constexpr wchar_t wszCARD_USER_EVERYONE[] = L"anonymous";
inline constexpr wchar_t wszCARD_USER_USER[] = L"user";
inline constexpr wchar_t wszCARD_USER_ADMIN[] = L"admin";

// Directories, files, file prefixes.
inline constexpr char szBASE_CSP_DIR[] = "mscp";
inline constexpr char szINTERMEDIATE_CERTS_DIR[] = "mscerts";
inline constexpr char szCACHE_FILE[] = "cardcf";
inline constexpr char szCARD_IDENTIFIER_FILE[] = "cardid";
inline constexpr char szCONTAINER_MAP_FILE[] = "cmapfile";
inline constexpr char szROOT_STORE_FILE[] = "msroots";
inline constexpr char szUSER_SIGNATURE_CERT_PREFIX[] = "ksc";
inline constexpr char szUSER_KEYEXCHANGE_CERT_PREFIX[] = "kxc";
inline constexpr char szUSER_SIGNATURE_PRIVATE_KEY_PREFIX[] = "kss";
inline constexpr char szUSER_SIGNATURE_PUBLIC_KEY_PREFIX[] = "ksp";
inline constexpr char szUSER_KEYEXCHANGE_PRIVATE_KEY_PREFIX[] = "kxs";
inline constexpr char szUSER_KEYEXCHANGE_PUBLIC_KEY_PREFIX[] = "kxp";

struct CARD_CAPABILITIES {
    DWORD dwVersion;
    BOOL fCertificateCompression;
    BOOL fKeyGen;
};
using PCARD_CAPABILITIES = CARD_CAPABILITIES*;

struct CONTAINER_INFO {
    DWORD dwVersion;
    DWORD dwReserved;
    DWORD cbSigPublicKey;
    PBYTE pbSigPublicKey;
    DWORD cbKeyExPublicKey;
    PBYTE pbKeyExPublicKey;
};
using PCONTAINER_INFO = CONTAINER_INFO*;

struct CONTAINER_MAP_RECORD {
    WCHAR wszGuid[40];
    BYTE bFlags;
    BYTE bReserved;
    WORD wSigKeySizeBits;
    WORD wKeyExchangeKeySizeBits;
};
using PCONTAINER_MAP_RECORD = CONTAINER_MAP_RECORD*;

struct CARD_CACHE_FILE_FORMAT {
    BYTE bVersion;
    BYTE bPinsFreshness;
    WORD wContainersFreshness;
    WORD wFilesFreshness;
};
using PCARD_CACHE_FILE_FORMAT = CARD_CACHE_FILE_FORMAT*;

struct CARD_FILE_INFO {
    DWORD dwVersion;
    DWORD cbFileSize;
    CARD_FILE_ACCESS_CONDITION AccessCondition;
};
using PCARD_FILE_INFO = CARD_FILE_INFO*;

struct CARD_FREE_SPACE_INFO {
    DWORD dwVersion;
    DWORD dwBytesAvailable;
    DWORD dwKeyContainersAvailable;
    DWORD dwMaxKeyContainers;
};
using PCARD_FREE_SPACE_INFO = CARD_FREE_SPACE_INFO*;

struct CARD_KEY_SIZES {
    DWORD dwVersion;
    DWORD dwMinimumBitlen;
    DWORD dwDefaultBitlen;
    DWORD dwMaximumBitlen;
    DWORD dwIncrementalBitlen;
};
using PCARD_KEY_SIZES = CARD_KEY_SIZES*;

struct CARD_SIGNING_INFO {
    DWORD dwVersion;
    BYTE bContainerIndex;
    DWORD dwKeySpec;
    DWORD dwSigningFlags;
    ALG_ID aiHashAlg;
    PBYTE pbData;
    DWORD cbData;
    PBYTE pbSignedData;
    DWORD cbSignedData;
    LPVOID pPaddingInfo;  // This and the next exist from record version 2.
    DWORD dwPaddingType;
};
using PCARD_SIGNING_INFO = CARD_SIGNING_INFO*;

struct CARD_RSA_DECRYPT_INFO {
    DWORD dwVersion;
    BYTE bContainerIndex;
    DWORD dwKeySpec;
    PBYTE pbData;
    DWORD cbData;
    LPVOID pPaddingInfo;  // This and the next exist from record version 2.
    DWORD dwPaddingType;
};
using PCARD_RSA_DECRYPT_INFO = CARD_RSA_DECRYPT_INFO*;

struct CARD_DH_AGREEMENT_INFO {
    DWORD dwVersion;
    BYTE bContainerIndex;
    DWORD dwFlags;
    DWORD dwPublicKey;
    PBYTE pbPublicKey;
    PBYTE pbReserved;
    DWORD cbReserved;
    BYTE bSecretAgreementIndex;
};
using PCARD_DH_AGREEMENT_INFO = CARD_DH_AGREEMENT_INFO*;

struct CARD_DERIVE_KEY {
    DWORD dwVersion;
    DWORD dwFlags;
    LPWSTR pwszKDF;
    BYTE bSecretAgreementIndex;
    PVOID pParameterList;
    PBYTE pbDerivedKey;
    DWORD cbDerivedKey;
    LPWSTR pwszAlgId;  // This and the next two exist from record version 2.
    DWORD dwKeyLen;
    CARD_KEY_HANDLE hKey;
};
using PCARD_DERIVE_KEY = CARD_DERIVE_KEY*;

struct PIN_CACHE_POLICY {
    DWORD dwVersion;
    PIN_CACHE_POLICY_TYPE PinCachePolicyType;
    DWORD dwPinCachePolicyInfo;
};
using PPIN_CACHE_POLICY = PIN_CACHE_POLICY*;

struct PIN_INFO {
    DWORD dwVersion;
    SECRET_TYPE PinType;
    SECRET_PURPOSE PinPurpose;
    PIN_SET dwChangePermission;
    PIN_SET dwUnblockPermission;
    PIN_CACHE_POLICY PinCachePolicy;
    DWORD dwFlags;
};
using PPIN_INFO = PIN_INFO*;

struct CARD_ENCRYPTED_DATA {
    PBYTE pbEncryptedData;
    DWORD cbEncryptedData;
};
using PCARD_ENCRYPTED_DATA = CARD_ENCRYPTED_DATA*;

struct CARD_IMPORT_KEYPAIR {
    DWORD dwVersion;
    BYTE bContainerIndex;
    PIN_ID PinId;
    DWORD dwKeySpec;
    DWORD dwKeySize;
    DWORD cbInput;
    BYTE pbInput[0];
};
using PCARD_IMPORT_KEYPAIR = CARD_IMPORT_KEYPAIR*;

struct CARD_AUTHENTICATE {
    DWORD dwVersion;
    DWORD dwFlags;
    PIN_ID PinId;
    DWORD cbPinData;
    BYTE pbPinData[0];
};
using PCARD_AUTHENTICATE = CARD_AUTHENTICATE*;

struct CARD_AUTHENTICATE_RESPONSE {
    DWORD dwVersion;
    DWORD cbSessionPin;
    DWORD cAttemptsRemaining;
    BYTE pbSessionPin[0];
};
using PCARD_AUTHENTICATE_RESPONSE = CARD_AUTHENTICATE_RESPONSE*;

struct CARD_CHANGE_AUTHENTICATOR {
    DWORD dwVersion;
    DWORD dwFlags;
    PIN_ID dwAuthenticatingPinId;
    DWORD cbAuthenticatingPinData;
    PIN_ID dwTargetPinId;
    DWORD cbTargetData;
    DWORD cRetryCount;
    BYTE pbData[0];  // The authenticating PIN, then the target data.
};
using PCARD_CHANGE_AUTHENTICATOR = CARD_CHANGE_AUTHENTICATOR*;

struct CARD_CHANGE_AUTHENTICATOR_RESPONSE {
    DWORD dwVersion;
    DWORD cAttemptsRemaining;
};
using PCARD_CHANGE_AUTHENTICATOR_RESPONSE = CARD_CHANGE_AUTHENTICATOR_RESPONSE*;

struct CARD_DATA;
using PCARD_DATA = CARD_DATA*;

// The caller's callbacks. Buffers that they return are released with pfnCspFree.
using PFN_CSP_ALLOC = LPVOID(WINAPI*)(SIZE_T Size);
using PFN_CSP_REALLOC = LPVOID(WINAPI*)(LPVOID Address, SIZE_T Size);
using PFN_CSP_FREE = void(WINAPI*)(LPVOID Address);
using PFN_CSP_CACHE_ADD_FILE = DWORD(WINAPI*)(PVOID pvCacheContext, LPWSTR wszTag, DWORD dwFlags, PBYTE pbData,
                                              DWORD cbData);
using PFN_CSP_CACHE_LOOKUP_FILE = DWORD(WINAPI*)(PVOID pvCacheContext, LPWSTR wszTag, DWORD dwFlags, PBYTE* ppbData,
                                                 PDWORD pcbData);
using PFN_CSP_CACHE_DELETE_FILE = DWORD(WINAPI*)(PVOID pvCacheContext, LPWSTR wszTag, DWORD dwFlags);
using PFN_CSP_PAD_DATA = DWORD(WINAPI*)(PCARD_SIGNING_INFO pSigningInfo, DWORD cbMaxWidth, DWORD* pcbPaddedBuffer,
                                        PBYTE* ppbPaddedBuffer);
using PFN_CSP_GET_DH_AGREEMENT = DWORD(WINAPI*)(PCARD_DATA pCardData, PVOID hSecretAgreement,
                                                BYTE* pbSecretAgreementIndex, DWORD dwFlags);
using PFN_CSP_UNPAD_DATA = DWORD(WINAPI*)(PCARD_RSA_DECRYPT_INFO pRSADecryptInfo, DWORD* pcbUnpaddedData,
                                          PBYTE* ppbUnpaddedData);

// The driver's operations.
using PFN_CARD_ACQUIRE_CONTEXT = DWORD(WINAPI*)(PCARD_DATA pCardData, DWORD dwFlags);
using PFN_CARD_DELETE_CONTEXT = DWORD(WINAPI*)(PCARD_DATA pCardData);
using PFN_CARD_QUERY_CAPABILITIES = DWORD(WINAPI*)(PCARD_DATA pCardData, PCARD_CAPABILITIES pCardCapabilities);
using PFN_CARD_DELETE_CONTAINER = DWORD(WINAPI*)(PCARD_DATA pCardData, BYTE bContainerIndex, DWORD dwReserved);
using PFN_CARD_CREATE_CONTAINER = DWORD(WINAPI*)(PCARD_DATA pCardData, BYTE bContainerIndex, DWORD dwFlags,
                                                 DWORD dwKeySpec, DWORD dwKeySize, PBYTE pbKeyData);
using PFN_CARD_GET_CONTAINER_INFO = DWORD(WINAPI*)(PCARD_DATA pCardData, BYTE bContainerIndex, DWORD dwFlags,
                                                   PCONTAINER_INFO pContainerInfo);
using PFN_CARD_AUTHENTICATE_PIN = DWORD(WINAPI*)(PCARD_DATA pCardData, LPWSTR pwszUserId, PBYTE pbPin, DWORD cbPin,
                                                 PDWORD pcAttemptsRemaining);
using PFN_CARD_GET_CHALLENGE = DWORD(WINAPI*)(PCARD_DATA pCardData, PBYTE* ppbChallengeData, PDWORD pcbChallengeData);
using PFN_CARD_AUTHENTICATE_CHALLENGE = DWORD(WINAPI*)(PCARD_DATA pCardData, PBYTE pbResponseData, DWORD cbResponseData,
                                                       PDWORD pcAttemptsRemaining);
using PFN_CARD_UNBLOCK_PIN = DWORD(WINAPI*)(PCARD_DATA pCardData, LPWSTR pwszUserId, PBYTE pbAuthenticationData,
                                            DWORD cbAuthenticationData, PBYTE pbNewPinData, DWORD cbNewPinData,
                                            DWORD cRetryCount, DWORD dwFlags);
using PFN_CARD_CHANGE_AUTHENTICATOR = DWORD(WINAPI*)(PCARD_DATA pCardData, LPWSTR pwszUserId,
                                                     PBYTE pbCurrentAuthenticator, DWORD cbCurrentAuthenticator,
                                                     PBYTE pbNewAuthenticator, DWORD cbNewAuthenticator,
                                                     DWORD cRetryCount, DWORD dwFlags, PDWORD pcAttemptsRemaining);
using PFN_CARD_DEAUTHENTICATE = DWORD(WINAPI*)(PCARD_DATA pCardData, LPWSTR pwszUserId, DWORD dwFlags);
using PFN_CARD_CREATE_DIRECTORY = DWORD(WINAPI*)(PCARD_DATA pCardData, LPSTR pszDirectoryName,
                                                 CARD_DIRECTORY_ACCESS_CONDITION AccessCondition);
using PFN_CARD_DELETE_DIRECTORY = DWORD(WINAPI*)(PCARD_DATA pCardData, LPSTR pszDirectoryName);
using PFN_CARD_CREATE_FILE = DWORD(WINAPI*)(PCARD_DATA pCardData, LPSTR pszDirectoryName, LPSTR pszFileName,
                                            DWORD cbInitialCreationSize, CARD_FILE_ACCESS_CONDITION AccessCondition);
using PFN_CARD_READ_FILE = DWORD(WINAPI*)(PCARD_DATA pCardData, LPSTR pszDirectoryName, LPSTR pszFileName,
                                          DWORD dwFlags, PBYTE* ppbData, PDWORD pcbData);
using PFN_CARD_WRITE_FILE = DWORD(WINAPI*)(PCARD_DATA pCardData, LPSTR pszDirectoryName, LPSTR pszFileName,
                                           DWORD dwFlags, PBYTE pbData, DWORD cbData);
using PFN_CARD_DELETE_FILE = DWORD(WINAPI*)(PCARD_DATA pCardData, LPSTR pszDirectoryName, LPSTR pszFileName,
                                            DWORD dwFlags);
using PFN_CARD_ENUM_FILES = DWORD(WINAPI*)(PCARD_DATA pCardData, LPSTR pszDirectoryName, LPSTR* pmszFileNames,
                                           LPDWORD pdwcbFileName, DWORD dwFlags);
using PFN_CARD_GET_FILE_INFO = DWORD(WINAPI*)(PCARD_DATA pCardData, LPSTR pszDirectoryName, LPSTR pszFileName,
                                              PCARD_FILE_INFO pCardFileInfo);
using PFN_CARD_QUERY_FREE_SPACE = DWORD(WINAPI*)(PCARD_DATA pCardData, DWORD dwFlags,
                                                 PCARD_FREE_SPACE_INFO pCardFreeSpaceInfo);
using PFN_CARD_QUERY_KEY_SIZES = DWORD(WINAPI*)(PCARD_DATA pCardData, DWORD dwKeySpec, DWORD dwFlags,
                                                PCARD_KEY_SIZES pKeySizes);
using PFN_CARD_SIGN_DATA = DWORD(WINAPI*)(PCARD_DATA pCardData, PCARD_SIGNING_INFO pInfo);
using PFN_CARD_RSA_DECRYPT = DWORD(WINAPI*)(PCARD_DATA pCardData, PCARD_RSA_DECRYPT_INFO pInfo);
using PFN_CARD_CONSTRUCT_DH_AGREEMENT = DWORD(WINAPI*)(PCARD_DATA pCardData, PCARD_DH_AGREEMENT_INFO pAgreementInfo);
using PFN_CARD_DERIVE_KEY = DWORD(WINAPI*)(PCARD_DATA pCardData, PCARD_DERIVE_KEY pAgreementInfo);
using PFN_CARD_DESTROY_DH_AGREEMENT = DWORD(WINAPI*)(PCARD_DATA pCardData, BYTE bSecretAgreementIndex, DWORD dwFlags);
using PFN_CARD_GET_CHALLENGE_EX = DWORD(WINAPI*)(PCARD_DATA pCardData, PIN_ID PinId, PBYTE* ppbChallengeData,
                                                 PDWORD pcbChallengeData, DWORD dwFlags);
using PFN_CARD_AUTHENTICATE_EX = DWORD(WINAPI*)(PCARD_DATA pCardData, PIN_ID PinId, DWORD dwFlags, PBYTE pbPinData,
                                                DWORD cbPinData, PBYTE* ppbSessionPin, PDWORD pcbSessionPin,
                                                PDWORD pcAttemptsRemaining);
using PFN_CARD_CHANGE_AUTHENTICATOR_EX = DWORD(WINAPI*)(PCARD_DATA pCardData, DWORD dwFlags,
                                                        PIN_ID dwAuthenticatingPinId, PBYTE pbAuthenticatingPinData,
                                                        DWORD cbAuthenticatingPinData, PIN_ID dwTargetPinId,
                                                        PBYTE pbTargetData, DWORD cbTargetData, DWORD cRetryCount,
                                                        PDWORD pcAttemptsRemaining);
using PFN_CARD_DEAUTHENTICATE_EX = DWORD(WINAPI*)(PCARD_DATA pCardData, PIN_SET PinId, DWORD dwFlags);
using PFN_CARD_GET_CONTAINER_PROPERTY = DWORD(WINAPI*)(PCARD_DATA pCardData, BYTE bContainerIndex, LPCWSTR wszProperty,
                                                       PBYTE pbData, DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags);
using PFN_CARD_SET_CONTAINER_PROPERTY = DWORD(WINAPI*)(PCARD_DATA pCardData, BYTE bContainerIndex, LPCWSTR wszProperty,
                                                       PBYTE pbData, DWORD cbDataLen, DWORD dwFlags);
using PFN_CARD_GET_PROPERTY = DWORD(WINAPI*)(PCARD_DATA pCardData, LPCWSTR wszProperty, PBYTE pbData, DWORD cbData,
                                             PDWORD pdwDataLen, DWORD dwFlags);
using PFN_CARD_SET_PROPERTY = DWORD(WINAPI*)(PCARD_DATA pCardData, LPCWSTR wszProperty, PBYTE pbData, DWORD cbDataLen,
                                             DWORD dwFlags);
using PFN_MD_IMPORT_SESSION_KEY = DWORD(WINAPI*)(PCARD_DATA pCardData, LPCWSTR pwszBlobType, LPCWSTR pwszAlgId,
                                                 PCARD_KEY_HANDLE phKey, PBYTE pbInput, DWORD cbInput);
using PFN_MD_ENCRYPT_DATA = DWORD(WINAPI*)(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey, LPCWSTR pwszSecureFunction,
                                           PBYTE pbInput, DWORD cbInput, DWORD dwFlags,
                                           PCARD_ENCRYPTED_DATA* ppEncryptedData, PDWORD pcEncryptedData);
using PFN_CARD_IMPORT_SESSION_KEY = DWORD(WINAPI*)(PCARD_DATA pCardData, BYTE bContainerIndex, LPVOID pPaddingInfo,
                                                   LPCWSTR pwszBlobType, LPCWSTR pwszAlgId, PCARD_KEY_HANDLE phKey,
                                                   PBYTE pbInput, DWORD cbInput, DWORD dwFlags);
using PFN_CARD_GET_SHARED_KEY_HANDLE = DWORD(WINAPI*)(PCARD_DATA pCardData, PBYTE pbInput, DWORD cbInput,
                                                      PBYTE* ppbOutput, PDWORD pcbOutput, PCARD_KEY_HANDLE phKey);
using PFN_CARD_GET_ALGORITHM_PROPERTY = DWORD(WINAPI*)(PCARD_DATA pCardData, LPCWSTR pwszAlgId, LPCWSTR pwszProperty,
                                                       PBYTE pbData, DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags);
using PFN_CARD_GET_KEY_PROPERTY = DWORD(WINAPI*)(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey, LPCWSTR pwszProperty,
                                                 PBYTE pbData, DWORD cbData, PDWORD pdwDataLen, DWORD dwFlags);
using PFN_CARD_SET_KEY_PROPERTY = DWORD(WINAPI*)(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey, LPCWSTR pwszProperty,
                                                 PBYTE pbInput, DWORD cbInput, DWORD dwFlags);
using PFN_CARD_DESTROY_KEY = DWORD(WINAPI*)(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey);
using PFN_CARD_PROCESS_ENCRYPTED_DATA = DWORD(WINAPI*)(PCARD_DATA pCardData, CARD_KEY_HANDLE hKey,
                                                       LPCWSTR pwszSecureFunction, PCARD_ENCRYPTED_DATA pEncryptedData,
                                                       DWORD cEncryptedData, PBYTE pbOutput, DWORD cbOutput,
                                                       PDWORD pdwOutputLen, DWORD dwFlags);
using PFN_CARD_CREATE_CONTAINER_EX = DWORD(WINAPI*)(PCARD_DATA pCardData, BYTE bContainerIndex, DWORD dwFlags,
                                                    DWORD dwKeySpec, DWORD dwKeySize, PBYTE pbKeyData, PIN_ID PinId);

// The caller's record. It fills everything up to hScard, and every pfnCsp member; the driver fills the rest. A record
// of an earlier version ends where the next version's members begin.
struct CARD_DATA {
    DWORD dwVersion;
    PBYTE pbAtr;
    DWORD cbAtr;
    LPWSTR pwszCardName;
    PFN_CSP_ALLOC pfnCspAlloc;
    PFN_CSP_REALLOC pfnCspReAlloc;
    PFN_CSP_FREE pfnCspFree;
    PFN_CSP_CACHE_ADD_FILE pfnCspCacheAddFile;
    PFN_CSP_CACHE_LOOKUP_FILE pfnCspCacheLookupFile;
    PFN_CSP_CACHE_DELETE_FILE pfnCspCacheDeleteFile;
    PVOID pvCacheContext;
    PFN_CSP_PAD_DATA pfnCspPadData;
    SCARDCONTEXT hSCardCtx;
    SCARDHANDLE hScard;
    PVOID pvVendorSpecific;

    // From version 4.
    PFN_CARD_DELETE_CONTEXT pfnCardDeleteContext;
    PFN_CARD_QUERY_CAPABILITIES pfnCardQueryCapabilities;
    PFN_CARD_DELETE_CONTAINER pfnCardDeleteContainer;
    PFN_CARD_CREATE_CONTAINER pfnCardCreateContainer;
    PFN_CARD_GET_CONTAINER_INFO pfnCardGetContainerInfo;
    PFN_CARD_AUTHENTICATE_PIN pfnCardAuthenticatePin;
    PFN_CARD_GET_CHALLENGE pfnCardGetChallenge;
    PFN_CARD_AUTHENTICATE_CHALLENGE pfnCardAuthenticateChallenge;
    PFN_CARD_UNBLOCK_PIN pfnCardUnblockPin;
    PFN_CARD_CHANGE_AUTHENTICATOR pfnCardChangeAuthenticator;
    PFN_CARD_DEAUTHENTICATE pfnCardDeauthenticate;
    PFN_CARD_CREATE_DIRECTORY pfnCardCreateDirectory;
    PFN_CARD_DELETE_DIRECTORY pfnCardDeleteDirectory;
    LPVOID pvUnused3;
    LPVOID pvUnused4;
    PFN_CARD_CREATE_FILE pfnCardCreateFile;
    PFN_CARD_READ_FILE pfnCardReadFile;
    PFN_CARD_WRITE_FILE pfnCardWriteFile;
    PFN_CARD_DELETE_FILE pfnCardDeleteFile;
    PFN_CARD_ENUM_FILES pfnCardEnumFiles;
    PFN_CARD_GET_FILE_INFO pfnCardGetFileInfo;
    PFN_CARD_QUERY_FREE_SPACE pfnCardQueryFreeSpace;
    PFN_CARD_QUERY_KEY_SIZES pfnCardQueryKeySizes;
    PFN_CARD_SIGN_DATA pfnCardSignData;
    PFN_CARD_RSA_DECRYPT pfnCardRSADecrypt;
    PFN_CARD_CONSTRUCT_DH_AGREEMENT pfnCardConstructDHAgreement;

    // From version 5.
    PFN_CARD_DERIVE_KEY pfnCardDeriveKey;
    PFN_CARD_DESTROY_DH_AGREEMENT pfnCardDestroyDHAgreement;
    PFN_CSP_GET_DH_AGREEMENT pfnCspGetDHAgreement;

    // From version 6.
    PFN_CARD_GET_CHALLENGE_EX pfnCardGetChallengeEx;
    PFN_CARD_AUTHENTICATE_EX pfnCardAuthenticateEx;
    PFN_CARD_CHANGE_AUTHENTICATOR_EX pfnCardChangeAuthenticatorEx;
    PFN_CARD_DEAUTHENTICATE_EX pfnCardDeauthenticateEx;
    PFN_CARD_GET_CONTAINER_PROPERTY pfnCardGetContainerProperty;
    PFN_CARD_SET_CONTAINER_PROPERTY pfnCardSetContainerProperty;
    PFN_CARD_GET_PROPERTY pfnCardGetProperty;
    PFN_CARD_SET_PROPERTY pfnCardSetProperty;

    // From version 7.
    PFN_CSP_UNPAD_DATA pfnCspUnpadData;
    PFN_MD_IMPORT_SESSION_KEY pfnMDImportSessionKey;
    PFN_MD_ENCRYPT_DATA pfnMDEncryptData;
    PFN_CARD_IMPORT_SESSION_KEY pfnCardImportSessionKey;
    PFN_CARD_GET_SHARED_KEY_HANDLE pfnCardGetSharedKeyHandle;
    PFN_CARD_GET_ALGORITHM_PROPERTY pfnCardGetAlgorithmProperty;
    PFN_CARD_GET_KEY_PROPERTY pfnCardGetKeyProperty;
    PFN_CARD_SET_KEY_PROPERTY pfnCardSetKeyProperty;
    PFN_CARD_DESTROY_KEY pfnCardDestroyKey;
    PFN_CARD_PROCESS_ENCRYPTED_DATA pfnCardProcessEncryptedData;
    PFN_CARD_CREATE_CONTAINER_EX pfnCardCreateContainerEx;
};

// The DLL's one export.
extern "C" DWORD WINAPI CardAcquireContext(PCARD_DATA pCardData, DWORD dwFlags);
