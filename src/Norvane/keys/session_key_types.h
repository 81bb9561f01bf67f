// The words of secure key injection, with the numbers by which the cards know them.
#pragma once

#include <cstdint>

// Chosen by the card.
using SessionKeyHandle = uint8_t;

enum class SessionCipher : uint8_t { TripleDes = 1, TwoKeyTripleDes = 2, Aes = 4 };

enum class SessionKeyProperty : uint8_t { BlockLength = 1, ChainingMode = 2, Iv = 3 };

enum class SecureFunction : uint8_t { ImportKeyPair = 1, Authenticate = 2, ChangeAuthenticator = 3 };
