// The words in which keys are described: the minidriver's key specs, and what each says about a key.
#pragma once

#include <cstdint>

enum class KeySpec : uint8_t {
    None = 0,
    RsaExchange = 1,
    RsaSignature = 2,
    EcdsaP256 = 3,
    EcdsaP384 = 4,
    EcdsaP521 = 5,
    EcdhP256 = 6,
    EcdhP384 = 7,
    EcdhP521 = 8,
    Any = 255,
};

enum class KeyAlg : uint8_t { Rsa = 0, Ec = 1 };

// A container has one slot for each usage. Exchange covers decryption and agreement.
enum class KeyUsage : uint8_t { Signature = 1, Exchange = 3 };

// The card's own reference of a key.
using KeyId = uint8_t;
using ContainerIndex = uint8_t;

constexpr bool isRsaKeySpec(KeySpec spec) {
    return spec == KeySpec::RsaExchange || spec == KeySpec::RsaSignature;
}

constexpr bool isEcKeySpec(KeySpec spec) {
    return spec >= KeySpec::EcdsaP256 && spec <= KeySpec::EcdhP521;
}

constexpr KeyAlg algOf(KeySpec spec) {
    return isRsaKeySpec(spec) ? KeyAlg::Rsa : KeyAlg::Ec;
}

constexpr KeyUsage usageOf(KeySpec spec) {
    return spec >= KeySpec::RsaSignature && spec <= KeySpec::EcdsaP521 ? KeyUsage::Signature : KeyUsage::Exchange;
}

// 0 for a key spec that names no curve.
constexpr uint32_t curveBitsOf(KeySpec spec) {
    switch (spec) {
        case KeySpec::EcdsaP256:
        case KeySpec::EcdhP256: return 256;
        case KeySpec::EcdsaP384:
        case KeySpec::EcdhP384: return 384;
        case KeySpec::EcdsaP521:
        case KeySpec::EcdhP521: return 521;
        default: return 0;
    }
}

// The key spec of a key of the static table: its usage (3 exchange, anything else signature), algorithm (0 RSA) and
// size. None for a curve of another size.
constexpr KeySpec keySpecFromAlg(uint8_t usage, uint8_t alg, uint16_t size) {
    const bool exchange = usage == static_cast<uint8_t>(KeyUsage::Exchange);
    if (alg == 0) return exchange ? KeySpec::RsaExchange : KeySpec::RsaSignature;
    switch (size) {
        case 256: return exchange ? KeySpec::EcdhP256 : KeySpec::EcdsaP256;
        case 384: return exchange ? KeySpec::EcdhP384 : KeySpec::EcdsaP384;
        case 521: return exchange ? KeySpec::EcdhP521 : KeySpec::EcdsaP521;
        default: return KeySpec::None;
    }
}
