// The layouts in which keys travel to the card, and what a key takes of the card's memory.
#pragma once

#include <cstddef>
#include <cstdint>

// An RSA key of h = modulus bytes / 2: p, q, q^-1 mod p, d mod (p-1), d mod (q-1) of h bytes each, d and n of 2h bytes,
// and the public exponent in 4 bytes.
constexpr size_t rsaBlobSize(size_t half) {
    return 9 * half + 4;
}

constexpr size_t rsaBlobHalf(size_t blobSize) {
    return (blobSize - 4) / 9;
}

// An elliptic-curve key of c = coordinate bytes: 04, X, Y, d.
constexpr size_t ecBlobSize(size_t coordinate) {
    return 3 * coordinate + 1;
}

constexpr size_t ecCoordinateBytes(uint32_t curveBits) {
    return (curveBits + 7) / 8;
}

// 0 for a size that the card does not make.
constexpr uint32_t nrv_keyBlobSize(uint32_t bits) {
    switch (bits) {
        case 256: return 736;
        case 384: return 976;
        case 521: return 1248;
        case 1024: return 660;
        case 2048: return 1108;
        case 3072: return 1568;
        case 4096: return 2016;
        default: return 0;
    }
}
