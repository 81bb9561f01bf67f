// What the host shows to a card in the mutual authentication. An administrator stores one set for each curve among the
// machine's settings, as docs/credentials.md describes.
#pragma once

#include "CRYPTO/ecc_key.h"

inline constexpr size_t kHostIdentifierSize = 8;

struct NrvHostCredentials {
    Buffer certificate;                           // signed by the card's issuer, and sent to the card as it is
    ByteArray<kHostIdentifierSize> identifier{};  // the name of the key in that certificate
    NrvEccKey key;
};

// Reads the set of a curve. VXR_GENERAL for an unknown curve, and for a set that is missing or damaged: the log then
// names the setting.
[[nodiscard]] VxResult nrv_eccCurve_params(size_t bits, NrvHostCredentials& credentials);
