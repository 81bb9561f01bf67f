// The methods of the .NET card's service, by the file that holds them.
#pragma once

#include "net/marshalling.h"

namespace sim::net {

// files.cpp
Method getFileProperties, getFiles, readFile, writeFile, createFile, deleteFile, createDirectory, deleteDirectory;

// pins.cpp
Method getChallenge, authenticate, isAuthenticated, logOut, deauthenticate, getTriesLeft, getTryLimit;
Method changeAuthenticator, changeReferenceData;

// Refuses unless `proof` is the role's PIN or, for the administrator, the response to the challenge of the call before.
void logIn(Card& card, Role role, ByteView proof);

struct PinChange {
    bool isUnblock;
    Role authenticating;
    Bytes proof;
    Role target;
    Bytes newValue;
    int32_t tryLimit;  // -1: as it is
};

void changePin(Card& card, const PinChange& change);

// containers.cpp
Method createContainer, deleteContainer, getContainer, getContainerProperty, setContainerProperty, privateKeyDecrypt;
Method queryKeySizes, queryFreeSpace;

uint8_t containersInUse(const Card& card);
// Generates the key, or loads `parts`.
void putContainerKey(Card& card, uint8_t index, KeySpec spec, uint32_t bits, const std::optional<Bytes>& parts);
void setContainerRole(Card& card, uint8_t index, Role role);
// Refuses unless the key's role is logged in.
const Key& usableKey(Card& card, uint8_t index, KeySpec spec);

// properties.cpp
Method getCardProperty, setCardProperty;

bool isImportAllowed(const Card& card);

// key_injection.cpp
Method importSessionKey, getKeyProperty, setKeyProperty, processEncryptedData, destroySessionKey;

}  // namespace sim::net
