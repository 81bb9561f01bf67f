// RSA keys in the host's memory: generating them, and the raw operation.
#pragma once

#include "TOOL/base/buffer.h"

inline constexpr uint32_t kMaxRsaBits = 4096;
inline constexpr size_t kMaxRsaModulusSize = kMaxRsaBits / 8;
inline constexpr uint32_t kRsaPublicExponent = 65537;

// The numbers are big-endian. In a generated or completed key the modulus and the private exponent have bits / 8 bytes
// and the others bits / 16. A part that is empty or zero is missing.
struct RsaKey {
    using Number = Secret<kMaxRsaModulusSize>;
    using HalfNumber = Secret<kMaxRsaModulusSize / 2>;

    uint32_t bits = 0;
    uint32_t publicExponent = 0;
    Number modulus;
    Number privateExponent;
    HalfNumber p;
    HalfNumber q;
    HalfNumber dP;
    HalfNumber dQ;
    HalfNumber coefficient;  // the inverse of q modulo p

    size_t modulusSize() const { return (size_t{bits} + 7) / 8; }
};

// VXR_BUFFER_TOO_SMALL unless `bits` is a multiple of 64 from 512 to 4096; VXR_BAD_ARGUMENT unless the exponent is
// 65537, or 0 for the same; VXR_FAILED when the system makes no such key.
[[nodiscard]] VxResult rsaGenerateKey(RsaKey& key, uint32_t bits, uint32_t exponent = kRsaPublicExponent);

// The 2048-bit key of this build that unwraps stored card keys.
[[nodiscard]] VxResult rsaLoadBuiltinKey(RsaKey& key);

// Works out the missing parts from the primes, and makes p the larger one.
[[nodiscard]] VxResult rsaCompleteCrt(RsaKey& key);

// One block of the modulus' size; `out` may be `in` itself. A key with a coefficient uses its primes, and any other
// raises the block to `privateExponent`. VXR_BAD_DATA when the block is not below the modulus.
[[nodiscard]] VxResult rsaRawBlock(const RsaKey& key, ByteView in, MutableBytes out);
