// The session keys of a server-mode context, which has no card. They live in a CryptoAPI key set of the token, and what
// they encrypt is for a card that the server never touches: that card's own context hands it over later.
#pragma once

#include "MINIDRIVER/ski_records.h"
#include "PKCS11/token/token.h"
#include "windows/minidriver.h"

// The key of a key data blob, whose own length must lie within the input. `rest` is what follows the key.
VxResult cmKeyOfDataBlob(ByteView input, ByteView& key, ByteView& rest);

// The CryptoAPI algorithm of a minidriver algorithm name; for AES the key's size decides.
ALG_ID cmServerAlgorithm(const wchar_t* name, size_t keySize);

// Into the token's key set, which is made on first use.
VxResult cmImportServerKey(Token& token, ALG_ID algorithm, ByteView key, CARD_KEY_HANDLE& handle);

// The key that the card shares with its injection server: the caller's key data blob, or without input the one that
// the settings hold.
VxResult cmSharedServerKey(Token& token, ByteView input, CARD_KEY_HANDLE& handle);

// One item for the caller's allocation: the secure function's record encrypted under the key, behind the clear header
// of a key pair.
VxResult cmEncryptSecureFunction(Token& token, CARD_KEY_HANDLE key, SecureFunction function, ByteView input,
                                 PCARD_ENCRYPTED_DATA* items, PDWORD count);

// The key set goes with the key.
VxResult cmDestroyServerKey(Token& token, CARD_KEY_HANDLE key);

VxResult cmGetServerBlockLength(Token& token, CARD_KEY_HANDLE key, PBYTE data, DWORD size, PDWORD length);

// CBC as the chaining mode, or else the IV.
VxResult cmSetServerKeyProperty(Token& token, CARD_KEY_HANDLE key, bool chaining, ByteView value);
