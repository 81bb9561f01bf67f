// The card's own cryptography: MANAGE SECURITY ENVIRONMENT chooses a key and a scheme, PERFORM SECURITY OPERATION uses
// it. A key behind the touch sensor is chosen with its own P1, and the card waits until the sensor is touched.
#pragma once

#include <optional>

#include "Norvane/containers/key_numbering.h"
#include "Norvane/link/public_components.h"
#include "data/template.h"

// The hash buffer's size, a DigestInfo prefix included.
inline constexpr size_t kMaxHashData = 512;

// A key with no algorithm reference is chosen for an agreement.
VxResult nrvChooseKey(NrvContext& ctx, KeyTemplate use, KeyId keyId, std::optional<uint8_t> algorithm);

// How the hash reaches the card: the signature operation's own way, or the way of a raw RSA block, which neither
// reselects the applet nor renews a session, and which says CKR_DATA_INVALID when the card finds too much data to sign
// as it is.
enum class HashRoute : uint8_t { Signature, RawBlock };

struct CardSignature {
    const ContainerKey& key;
    ByteView hash;  // prefix included
    uint8_t algorithm = 0;
    HashRoute route = HashRoute::Signature;
    PkcsTemplate* shown = nullptr;  // for a sign-what-you-see reader
};

// Logs the key's role in, and has the card sign. The signature is in a new buffer.
VxResult nrvSignOnCard(NrvContext& ctx, const CardSignature& request, Buffer& signature);

// PERFORM SECURITY OPERATION DECIPHER with a key that is chosen already: the indicator byte, then the input. The
// performance counter hears of it as `event`.
VxResult nrvDecipher(NrvContext& ctx, uint8_t indicator, ByteView input, uint32_t event, Buffer& output);
