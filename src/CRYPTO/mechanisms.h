// The PKCS#11 mechanism numbers by which the layers name a cryptographic operation to each other.
#pragma once

#include <cstdint>

using Mechanism = uint32_t;

inline constexpr Mechanism CKM_RSA_PKCS_KEY_PAIR_GEN = 0x00;
inline constexpr Mechanism CKM_RSA_PKCS = 0x01;
inline constexpr Mechanism CKM_RSA_X_509 = 0x03;
inline constexpr Mechanism CKM_MD5_RSA_PKCS = 0x05;
inline constexpr Mechanism CKM_SHA1_RSA_PKCS = 0x06;
inline constexpr Mechanism CKM_RSA_PKCS_OAEP = 0x09;
inline constexpr Mechanism CKM_RSA_PKCS_PSS = 0x0D;
inline constexpr Mechanism CKM_SHA1_RSA_PKCS_PSS = 0x0E;
inline constexpr Mechanism CKM_SHA256_RSA_PKCS = 0x40;
inline constexpr Mechanism CKM_SHA384_RSA_PKCS = 0x41;
inline constexpr Mechanism CKM_SHA512_RSA_PKCS = 0x42;
inline constexpr Mechanism CKM_SHA256_RSA_PKCS_PSS = 0x43;
inline constexpr Mechanism CKM_SHA384_RSA_PKCS_PSS = 0x44;
inline constexpr Mechanism CKM_SHA512_RSA_PKCS_PSS = 0x45;

inline constexpr Mechanism CKM_SHA_1 = 0x220;
inline constexpr Mechanism CKM_SHA256 = 0x250;
inline constexpr Mechanism CKM_SHA384 = 0x260;
inline constexpr Mechanism CKM_SHA512 = 0x270;

inline constexpr Mechanism CKM_ECDSA = 0x1041;
inline constexpr Mechanism CKM_ECDSA_SHA1 = 0x1042;

// Stands where a mechanism is not known, as in CKA_KEY_GEN_MECHANISM of a key on the card.
inline constexpr Mechanism kUnknownMechanism = 0xFFFFFFFF;
