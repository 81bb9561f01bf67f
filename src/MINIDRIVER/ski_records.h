// The plaintext of a secure function, as an injection server prepares it for a card that it never touches: read from
// the caller's record, written in the card's layout. Lengths are little-endian, key parts big-endian.
#pragma once

#include "Norvane/keys/session_key_types.h"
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
