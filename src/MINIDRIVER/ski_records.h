// The plaintext of a secure function, as an injection server prepares it for a card that it never touches: read from
// the caller's record, written in the card's layout. Lengths are little-endian, key parts big-endian.
#pragma once

#include <array>

#include "Norvane/session_key_types.h"
#include "TOOL/base/bytes.h"
#include "TOOL/base/result.h"

// The clear part in front of an encrypted key pair: container index, PIN identifier, key spec and key size.
inline constexpr size_t kSkiKeyPairHeader = 7;

// Views into the caller's record, and the numbers read from it.
struct SkiRequest {
    SecureFunction function = SecureFunction::ImportKeyPair;

    // "Import Key Pair". An RSA key's parts are in the caller's order, little-endian.
    uint8_t container = 0;
    uint8_t pinId = 0;
    uint8_t keySpec = 0;
    uint32_t keySize = 0;
    bool isRsa = false;
    ByteView keyBlob;  // the caller's private-key blob
    uint32_t publicExponent = 0;
    ByteView modulus, prime1, prime2, exponent1, exponent2, coefficient, privateExponent;
    ByteView x, y, d;

    // "Authenticate" and "Change Authenticator".
    uint8_t flags = 0;
    uint8_t authenticatingPinId = 0;
    ByteView authenticatingData;
    uint8_t targetPinId = 0;
    ByteView targetData;
    uint32_t retryCount = 0;
};

// VXR_BAD_ARGUMENT for a record of another version, a key of another kind or size, and any length that
// reaches beyond the input.
VxResult skiReadRequest(SecureFunction function, ByteView input, SkiRequest& request);

size_t skiRecordSize(const SkiRequest& request);

// `out` must hold skiRecordSize bytes; the record fills its beginning.
[[nodiscard]] bool skiWriteRecord(const SkiRequest& request, MutableBytes out);

// A key pair's parts as the record holds them, big-endian: p, q, q^-1 mod p, d mod (p-1), d mod (q-1), d, n for RSA,
// X, Y, D for a curve. Empty for the other functions, and for a record that is too short.
struct SkiKeyPart {
    const char* name;
    const char* description;
    ByteView value;
};
using SkiKeyParts = std::array<SkiKeyPart, 7>;
SkiKeyParts skiKeyParts(const SkiRequest& request, ByteView record);
