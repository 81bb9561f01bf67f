// Holds the records of the minidriver interface to the sizes and offsets that 64-bit Windows expects.
#include "windows/minidriver.h"

static_assert(sizeof(CARD_CAPABILITIES) == 12);
static_assert(offsetof(CARD_CAPABILITIES, dwVersion) == 0);
static_assert(offsetof(CARD_CAPABILITIES, fCertificateCompression) == 4);
static_assert(offsetof(CARD_CAPABILITIES, fKeyGen) == 8);

static_assert(sizeof(CONTAINER_INFO) == 40);
static_assert(offsetof(CONTAINER_INFO, dwVersion) == 0);
static_assert(offsetof(CONTAINER_INFO, dwReserved) == 4);
static_assert(offsetof(CONTAINER_INFO, cbSigPublicKey) == 8);
static_assert(offsetof(CONTAINER_INFO, pbSigPublicKey) == 16);
static_assert(offsetof(CONTAINER_INFO, cbKeyExPublicKey) == 24);
static_assert(offsetof(CONTAINER_INFO, pbKeyExPublicKey) == 32);

static_assert(sizeof(CONTAINER_MAP_RECORD) == 86);
static_assert(offsetof(CONTAINER_MAP_RECORD, wszGuid) == 0);
static_assert(offsetof(CONTAINER_MAP_RECORD, bFlags) == 80);
static_assert(offsetof(CONTAINER_MAP_RECORD, bReserved) == 81);
static_assert(offsetof(CONTAINER_MAP_RECORD, wSigKeySizeBits) == 82);
static_assert(offsetof(CONTAINER_MAP_RECORD, wKeyExchangeKeySizeBits) == 84);

static_assert(sizeof(CARD_CACHE_FILE_FORMAT) == 6);
static_assert(offsetof(CARD_CACHE_FILE_FORMAT, bVersion) == 0);
static_assert(offsetof(CARD_CACHE_FILE_FORMAT, bPinsFreshness) == 1);
static_assert(offsetof(CARD_CACHE_FILE_FORMAT, wContainersFreshness) == 2);
static_assert(offsetof(CARD_CACHE_FILE_FORMAT, wFilesFreshness) == 4);

static_assert(sizeof(CARD_FILE_INFO) == 12);
static_assert(offsetof(CARD_FILE_INFO, dwVersion) == 0);
static_assert(offsetof(CARD_FILE_INFO, cbFileSize) == 4);
static_assert(offsetof(CARD_FILE_INFO, AccessCondition) == 8);

static_assert(sizeof(CARD_FREE_SPACE_INFO) == 16);
static_assert(offsetof(CARD_FREE_SPACE_INFO, dwVersion) == 0);
static_assert(offsetof(CARD_FREE_SPACE_INFO, dwBytesAvailable) == 4);
static_assert(offsetof(CARD_FREE_SPACE_INFO, dwKeyContainersAvailable) == 8);
static_assert(offsetof(CARD_FREE_SPACE_INFO, dwMaxKeyContainers) == 12);

static_assert(sizeof(CARD_KEY_SIZES) == 20);
static_assert(offsetof(CARD_KEY_SIZES, dwVersion) == 0);
static_assert(offsetof(CARD_KEY_SIZES, dwMinimumBitlen) == 4);
static_assert(offsetof(CARD_KEY_SIZES, dwDefaultBitlen) == 8);
static_assert(offsetof(CARD_KEY_SIZES, dwMaximumBitlen) == 12);
static_assert(offsetof(CARD_KEY_SIZES, dwIncrementalBitlen) == 16);

static_assert(sizeof(CARD_SIGNING_INFO) == 72);
static_assert(offsetof(CARD_SIGNING_INFO, dwVersion) == 0);
static_assert(offsetof(CARD_SIGNING_INFO, bContainerIndex) == 4);
static_assert(offsetof(CARD_SIGNING_INFO, dwKeySpec) == 8);
static_assert(offsetof(CARD_SIGNING_INFO, dwSigningFlags) == 12);
static_assert(offsetof(CARD_SIGNING_INFO, aiHashAlg) == 16);
static_assert(offsetof(CARD_SIGNING_INFO, pbData) == 24);
static_assert(offsetof(CARD_SIGNING_INFO, cbData) == 32);
static_assert(offsetof(CARD_SIGNING_INFO, pbSignedData) == 40);
static_assert(offsetof(CARD_SIGNING_INFO, cbSignedData) == 48);
static_assert(offsetof(CARD_SIGNING_INFO, pPaddingInfo) == 56);
static_assert(offsetof(CARD_SIGNING_INFO, dwPaddingType) == 64);

static_assert(sizeof(CARD_RSA_DECRYPT_INFO) == 48);
static_assert(offsetof(CARD_RSA_DECRYPT_INFO, dwVersion) == 0);
static_assert(offsetof(CARD_RSA_DECRYPT_INFO, bContainerIndex) == 4);
static_assert(offsetof(CARD_RSA_DECRYPT_INFO, dwKeySpec) == 8);
static_assert(offsetof(CARD_RSA_DECRYPT_INFO, pbData) == 16);
static_assert(offsetof(CARD_RSA_DECRYPT_INFO, cbData) == 24);
static_assert(offsetof(CARD_RSA_DECRYPT_INFO, pPaddingInfo) == 32);
static_assert(offsetof(CARD_RSA_DECRYPT_INFO, dwPaddingType) == 40);

static_assert(sizeof(CARD_DH_AGREEMENT_INFO) == 40);
static_assert(offsetof(CARD_DH_AGREEMENT_INFO, dwVersion) == 0);
static_assert(offsetof(CARD_DH_AGREEMENT_INFO, bContainerIndex) == 4);
static_assert(offsetof(CARD_DH_AGREEMENT_INFO, dwFlags) == 8);
static_assert(offsetof(CARD_DH_AGREEMENT_INFO, dwPublicKey) == 12);
static_assert(offsetof(CARD_DH_AGREEMENT_INFO, pbPublicKey) == 16);
static_assert(offsetof(CARD_DH_AGREEMENT_INFO, pbReserved) == 24);
static_assert(offsetof(CARD_DH_AGREEMENT_INFO, cbReserved) == 32);
static_assert(offsetof(CARD_DH_AGREEMENT_INFO, bSecretAgreementIndex) == 36);

static_assert(sizeof(CARD_DERIVE_KEY) == 72);
static_assert(offsetof(CARD_DERIVE_KEY, dwVersion) == 0);
static_assert(offsetof(CARD_DERIVE_KEY, dwFlags) == 4);
static_assert(offsetof(CARD_DERIVE_KEY, pwszKDF) == 8);
static_assert(offsetof(CARD_DERIVE_KEY, bSecretAgreementIndex) == 16);
static_assert(offsetof(CARD_DERIVE_KEY, pParameterList) == 24);
static_assert(offsetof(CARD_DERIVE_KEY, pbDerivedKey) == 32);
static_assert(offsetof(CARD_DERIVE_KEY, cbDerivedKey) == 40);
static_assert(offsetof(CARD_DERIVE_KEY, pwszAlgId) == 48);
static_assert(offsetof(CARD_DERIVE_KEY, dwKeyLen) == 56);
static_assert(offsetof(CARD_DERIVE_KEY, hKey) == 64);

static_assert(sizeof(PIN_CACHE_POLICY) == 12);
static_assert(offsetof(PIN_CACHE_POLICY, dwVersion) == 0);
static_assert(offsetof(PIN_CACHE_POLICY, PinCachePolicyType) == 4);
static_assert(offsetof(PIN_CACHE_POLICY, dwPinCachePolicyInfo) == 8);

static_assert(sizeof(PIN_INFO) == 36);
static_assert(offsetof(PIN_INFO, dwVersion) == 0);
static_assert(offsetof(PIN_INFO, PinType) == 4);
static_assert(offsetof(PIN_INFO, PinPurpose) == 8);
static_assert(offsetof(PIN_INFO, dwChangePermission) == 12);
static_assert(offsetof(PIN_INFO, dwUnblockPermission) == 16);
static_assert(offsetof(PIN_INFO, PinCachePolicy) == 20);
static_assert(offsetof(PIN_INFO, dwFlags) == 32);

static_assert(sizeof(CARD_ENCRYPTED_DATA) == 16);
static_assert(offsetof(CARD_ENCRYPTED_DATA, pbEncryptedData) == 0);
static_assert(offsetof(CARD_ENCRYPTED_DATA, cbEncryptedData) == 8);

static_assert(sizeof(CARD_IMPORT_KEYPAIR) == 24);
static_assert(offsetof(CARD_IMPORT_KEYPAIR, dwVersion) == 0);
static_assert(offsetof(CARD_IMPORT_KEYPAIR, bContainerIndex) == 4);
static_assert(offsetof(CARD_IMPORT_KEYPAIR, PinId) == 8);
static_assert(offsetof(CARD_IMPORT_KEYPAIR, dwKeySpec) == 12);
static_assert(offsetof(CARD_IMPORT_KEYPAIR, dwKeySize) == 16);
static_assert(offsetof(CARD_IMPORT_KEYPAIR, cbInput) == 20);
static_assert(offsetof(CARD_IMPORT_KEYPAIR, pbInput) == 24);

static_assert(sizeof(CARD_AUTHENTICATE) == 16);
static_assert(offsetof(CARD_AUTHENTICATE, dwVersion) == 0);
static_assert(offsetof(CARD_AUTHENTICATE, dwFlags) == 4);
static_assert(offsetof(CARD_AUTHENTICATE, PinId) == 8);
static_assert(offsetof(CARD_AUTHENTICATE, cbPinData) == 12);
static_assert(offsetof(CARD_AUTHENTICATE, pbPinData) == 16);

static_assert(sizeof(CARD_AUTHENTICATE_RESPONSE) == 12);
static_assert(offsetof(CARD_AUTHENTICATE_RESPONSE, dwVersion) == 0);
static_assert(offsetof(CARD_AUTHENTICATE_RESPONSE, cbSessionPin) == 4);
static_assert(offsetof(CARD_AUTHENTICATE_RESPONSE, cAttemptsRemaining) == 8);
static_assert(offsetof(CARD_AUTHENTICATE_RESPONSE, pbSessionPin) == 12);

static_assert(sizeof(CARD_CHANGE_AUTHENTICATOR) == 28);
static_assert(offsetof(CARD_CHANGE_AUTHENTICATOR, dwVersion) == 0);
static_assert(offsetof(CARD_CHANGE_AUTHENTICATOR, dwFlags) == 4);
static_assert(offsetof(CARD_CHANGE_AUTHENTICATOR, dwAuthenticatingPinId) == 8);
static_assert(offsetof(CARD_CHANGE_AUTHENTICATOR, cbAuthenticatingPinData) == 12);
static_assert(offsetof(CARD_CHANGE_AUTHENTICATOR, dwTargetPinId) == 16);
static_assert(offsetof(CARD_CHANGE_AUTHENTICATOR, cbTargetData) == 20);
static_assert(offsetof(CARD_CHANGE_AUTHENTICATOR, cRetryCount) == 24);
static_assert(offsetof(CARD_CHANGE_AUTHENTICATOR, pbData) == 28);

static_assert(sizeof(CARD_CHANGE_AUTHENTICATOR_RESPONSE) == 8);
static_assert(offsetof(CARD_CHANGE_AUTHENTICATOR_RESPONSE, dwVersion) == 0);
static_assert(offsetof(CARD_CHANGE_AUTHENTICATOR_RESPONSE, cAttemptsRemaining) == 4);

static_assert(sizeof(CARD_DATA) == 504);
static_assert(offsetof(CARD_DATA, dwVersion) == 0);
static_assert(offsetof(CARD_DATA, pbAtr) == 8);
static_assert(offsetof(CARD_DATA, cbAtr) == 16);
static_assert(offsetof(CARD_DATA, pwszCardName) == 24);
static_assert(offsetof(CARD_DATA, pfnCspAlloc) == 32);
static_assert(offsetof(CARD_DATA, pfnCspReAlloc) == 40);
static_assert(offsetof(CARD_DATA, pfnCspFree) == 48);
static_assert(offsetof(CARD_DATA, pfnCspCacheAddFile) == 56);
static_assert(offsetof(CARD_DATA, pfnCspCacheLookupFile) == 64);
static_assert(offsetof(CARD_DATA, pfnCspCacheDeleteFile) == 72);
static_assert(offsetof(CARD_DATA, pvCacheContext) == 80);
static_assert(offsetof(CARD_DATA, pfnCspPadData) == 88);
static_assert(offsetof(CARD_DATA, hSCardCtx) == 96);
static_assert(offsetof(CARD_DATA, hScard) == 104);
static_assert(offsetof(CARD_DATA, pvVendorSpecific) == 112);
static_assert(offsetof(CARD_DATA, pfnCardDeleteContext) == 120);
static_assert(offsetof(CARD_DATA, pfnCardQueryCapabilities) == 128);
static_assert(offsetof(CARD_DATA, pfnCardDeleteContainer) == 136);
static_assert(offsetof(CARD_DATA, pfnCardCreateContainer) == 144);
static_assert(offsetof(CARD_DATA, pfnCardGetContainerInfo) == 152);
static_assert(offsetof(CARD_DATA, pfnCardAuthenticatePin) == 160);
static_assert(offsetof(CARD_DATA, pfnCardGetChallenge) == 168);
static_assert(offsetof(CARD_DATA, pfnCardAuthenticateChallenge) == 176);
static_assert(offsetof(CARD_DATA, pfnCardUnblockPin) == 184);
static_assert(offsetof(CARD_DATA, pfnCardChangeAuthenticator) == 192);
static_assert(offsetof(CARD_DATA, pfnCardDeauthenticate) == 200);
static_assert(offsetof(CARD_DATA, pfnCardCreateDirectory) == 208);
static_assert(offsetof(CARD_DATA, pfnCardDeleteDirectory) == 216);
static_assert(offsetof(CARD_DATA, pvUnused3) == 224);
static_assert(offsetof(CARD_DATA, pvUnused4) == 232);
static_assert(offsetof(CARD_DATA, pfnCardCreateFile) == 240);
static_assert(offsetof(CARD_DATA, pfnCardReadFile) == 248);
static_assert(offsetof(CARD_DATA, pfnCardWriteFile) == 256);
static_assert(offsetof(CARD_DATA, pfnCardDeleteFile) == 264);
static_assert(offsetof(CARD_DATA, pfnCardEnumFiles) == 272);
static_assert(offsetof(CARD_DATA, pfnCardGetFileInfo) == 280);
static_assert(offsetof(CARD_DATA, pfnCardQueryFreeSpace) == 288);
static_assert(offsetof(CARD_DATA, pfnCardQueryKeySizes) == 296);
static_assert(offsetof(CARD_DATA, pfnCardSignData) == 304);
static_assert(offsetof(CARD_DATA, pfnCardRSADecrypt) == 312);
static_assert(offsetof(CARD_DATA, pfnCardConstructDHAgreement) == 320);
static_assert(offsetof(CARD_DATA, pfnCardDeriveKey) == 328);
static_assert(offsetof(CARD_DATA, pfnCardDestroyDHAgreement) == 336);
static_assert(offsetof(CARD_DATA, pfnCspGetDHAgreement) == 344);
static_assert(offsetof(CARD_DATA, pfnCardGetChallengeEx) == 352);
static_assert(offsetof(CARD_DATA, pfnCardAuthenticateEx) == 360);
static_assert(offsetof(CARD_DATA, pfnCardChangeAuthenticatorEx) == 368);
static_assert(offsetof(CARD_DATA, pfnCardDeauthenticateEx) == 376);
static_assert(offsetof(CARD_DATA, pfnCardGetContainerProperty) == 384);
static_assert(offsetof(CARD_DATA, pfnCardSetContainerProperty) == 392);
static_assert(offsetof(CARD_DATA, pfnCardGetProperty) == 400);
static_assert(offsetof(CARD_DATA, pfnCardSetProperty) == 408);
static_assert(offsetof(CARD_DATA, pfnCspUnpadData) == 416);
static_assert(offsetof(CARD_DATA, pfnMDImportSessionKey) == 424);
static_assert(offsetof(CARD_DATA, pfnMDEncryptData) == 432);
static_assert(offsetof(CARD_DATA, pfnCardImportSessionKey) == 440);
static_assert(offsetof(CARD_DATA, pfnCardGetSharedKeyHandle) == 448);
static_assert(offsetof(CARD_DATA, pfnCardGetAlgorithmProperty) == 456);
static_assert(offsetof(CARD_DATA, pfnCardGetKeyProperty) == 464);
static_assert(offsetof(CARD_DATA, pfnCardSetKeyProperty) == 472);
static_assert(offsetof(CARD_DATA, pfnCardDestroyKey) == 480);
static_assert(offsetof(CARD_DATA, pfnCardProcessEncryptedData) == 488);
static_assert(offsetof(CARD_DATA, pfnCardCreateContainerEx) == 496);
