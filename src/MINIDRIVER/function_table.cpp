#include "MINIDRIVER/function_table.h"

#include "MINIDRIVER/entry_points.h"

namespace {

// The agreement operations are there only when the card has elliptic-curve keys.
void fillVersionFour(CARD_DATA& card, bool hasEllipticCurves) {
    card.pfnCardDeleteContext = CardDeleteContext;
    card.pfnCardQueryCapabilities = CardQueryCapabilities;
    card.pfnCardDeleteContainer = CardDeleteContainer;
    card.pfnCardCreateContainer = CardCreateContainer;
    card.pfnCardGetContainerInfo = CardGetContainerInfo;
    card.pfnCardAuthenticatePin = CardAuthenticatePin;
    card.pfnCardGetChallenge = CardGetChallenge;
    card.pfnCardAuthenticateChallenge = CardAuthenticateChallenge;
    card.pfnCardUnblockPin = CardUnblockPin;
    card.pfnCardChangeAuthenticator = CardChangeAuthenticator;
    card.pfnCardDeauthenticate = CardDeauthenticate;
    card.pfnCardCreateDirectory = CardCreateDirectory;
    card.pfnCardDeleteDirectory = CardDeleteDirectory;
    card.pvUnused3 = nullptr;
    card.pvUnused4 = nullptr;
    card.pfnCardCreateFile = CardCreateFile;
    card.pfnCardReadFile = CardReadFile;
    card.pfnCardWriteFile = CardWriteFile;
    card.pfnCardDeleteFile = CardDeleteFile;
    card.pfnCardEnumFiles = CardEnumFiles;
    card.pfnCardGetFileInfo = CardGetFileInfo;
    card.pfnCardQueryFreeSpace = CardQueryFreeSpace;
    card.pfnCardQueryKeySizes = CardQueryKeySizes;
    card.pfnCardSignData = CardSignData;
    card.pfnCardRSADecrypt = CardRSADecrypt;
    card.pfnCardConstructDHAgreement = hasEllipticCurves ? CardConstructDHAgreement : nullptr;
}

void fillVersionFive(CARD_DATA& card, bool hasEllipticCurves) {
    card.pfnCardDeriveKey = hasEllipticCurves ? CardDeriveKey : nullptr;
    card.pfnCardDestroyDHAgreement = hasEllipticCurves ? CardDestroyDHAgreement : nullptr;
}

void fillVersionSix(CARD_DATA& card) {
    card.pfnCardGetChallengeEx = CardGetChallengeEx;
    card.pfnCardAuthenticateEx = CardAuthenticateEx;
    card.pfnCardChangeAuthenticatorEx = CardChangeAuthenticatorEx;
    card.pfnCardDeauthenticateEx = CardDeauthenticateEx;
    card.pfnCardGetContainerProperty = CardGetContainerProperty;
    card.pfnCardSetContainerProperty = CardSetContainerProperty;
    card.pfnCardGetProperty = CardGetProperty;
    card.pfnCardSetProperty = CardSetProperty;
}

void fillVersionSeven(CARD_DATA& card) {
    card.pfnCspUnpadData = nullptr;  // the library removes padding itself
    card.pfnMDImportSessionKey = MDImportSessionKey;
    card.pfnMDEncryptData = MDEncryptData;
    card.pfnCardImportSessionKey = CardImportSessionKey;
    card.pfnCardGetSharedKeyHandle = CardGetSharedKeyHandle;
    card.pfnCardGetAlgorithmProperty = CardGetAlgorithmProperty;
    card.pfnCardGetKeyProperty = CardGetKeyProperty;
    card.pfnCardSetKeyProperty = CardSetKeyProperty;
    card.pfnCardDestroyKey = CardDestroyKey;
    card.pfnCardProcessEncryptedData = CardProcessEncryptedData;
    card.pfnCardCreateContainerEx = CardCreateContainerEx;
}

}  // namespace

size_t cmRecordSize(DWORD version) {
    if (version <= CARD_DATA_VERSION_FOUR) return offsetof(CARD_DATA, pfnCardDeriveKey);
    if (version == CARD_DATA_VERSION_FIVE) return offsetof(CARD_DATA, pfnCardGetChallengeEx);
    if (version == CARD_DATA_VERSION_SIX) return offsetof(CARD_DATA, pfnCspUnpadData);
    return sizeof(CARD_DATA);
}

void cmFillFunctionTable(CARD_DATA& card, bool hasEllipticCurves) {
    fillVersionFour(card, hasEllipticCurves);
    if (card.dwVersion >= CARD_DATA_VERSION_FIVE) fillVersionFive(card, hasEllipticCurves);
    if (card.dwVersion >= CARD_DATA_VERSION_SIX) fillVersionSix(card);
    if (card.dwVersion >= CARD_DATA_VERSION_SEVEN) fillVersionSeven(card);
}
