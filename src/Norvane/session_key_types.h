// The words of secure key injection, with the numbers by which the cards know them.
#pragma once

#include <cstdint>

// Chosen by the card.
using SessionKeyHandle = uint8_t;

enum class SessionCipher : uint8_t { TripleDes = 1, TwoKeyTripleDes = 2, Aes = 4 };

enum class SessionKeyProperty : uint8_t { BlockLength = 1, ChainingMode = 2, Iv = 3 };

enum class SecureFunction : uint8_t { ImportKeyPair = 1, Authenticate = 2, ChangeAuthenticator = 3 };

// How a caller hands over a key: as a key data blob (magic, version, the key's length, then the key), or as bare
// bytes.
inline constexpr wchar_t kKeyDataBlobType[] = L"KeyDataBlob";
inline constexpr wchar_t kRawKeyDataType[] = L"RawKeyData";
inline constexpr uint32_t kKeyDataBlobMagic = 0x4D42444B;  // "KDBM"
inline constexpr size_t kKeyDataBlobHeader = 12;
