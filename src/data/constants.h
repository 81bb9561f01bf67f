// The numbers that attributes take as values: object classes, key types, feature types and user types.
#pragma once

#include <cstdint>

inline constexpr uint32_t CK_UNAVAILABLE_INFORMATION = 0xFFFFFFFF;

inline constexpr uint32_t CKO_DATA = 0;
inline constexpr uint32_t CKO_CERTIFICATE = 1;
inline constexpr uint32_t CKO_PUBLIC_KEY = 2;
inline constexpr uint32_t CKO_PRIVATE_KEY = 3;
inline constexpr uint32_t CKO_SECRET_KEY = 4;
inline constexpr uint32_t CKO_HW_FEATURE = 5;
inline constexpr uint32_t CKO_MECHANISM = 7;
inline constexpr uint32_t CKO_OTP_KEY = 8;
// In a search: the private keys, whether or not their roles are logged in.
inline constexpr uint32_t VXCKO_ANY_PRIVATE_KEY = 0x80005001;

inline constexpr uint32_t CKK_RSA = 0x00;
inline constexpr uint32_t CKK_EC = 0x03;
inline constexpr uint32_t CKK_GENERIC_SECRET = 0x10;
inline constexpr uint32_t CKK_RC2 = 0x11;
inline constexpr uint32_t CKK_RC4 = 0x12;
inline constexpr uint32_t CKK_DES = 0x13;
inline constexpr uint32_t CKK_DES2 = 0x14;
inline constexpr uint32_t CKK_DES3 = 0x15;
inline constexpr uint32_t CKK_AES = 0x1F;
inline constexpr uint32_t CKK_HOTP = 0x23;

inline constexpr uint32_t CKC_X_509 = 0;

inline constexpr uint32_t CK_CERTIFICATE_CATEGORY_UNSPECIFIED = 0;
inline constexpr uint32_t CK_CERTIFICATE_CATEGORY_TOKEN_USER = 1;
inline constexpr uint32_t CK_CERTIFICATE_CATEGORY_AUTHORITY = 2;

// Values of CKA_HW_FEATURE_TYPE.
inline constexpr uint32_t VXCKH_TOKEN_INFO = 0x80005002;
inline constexpr uint32_t VXCKH_PIN_POLICY = 0x80005003;
inline constexpr uint32_t VXCKH_UNLOCK = 0x80005004;
inline constexpr uint32_t VXCKH_PRIVATE_CACHING = 0x80005005;
inline constexpr uint32_t VXCKH_SECONDARY_AUTH = 0x80005006;
inline constexpr uint32_t VXCKH_BATTERY = 0x80005007;
inline constexpr uint32_t VXCKH_KEY_CONTAINERS = 0x80005008;  // names the default containers
inline constexpr uint32_t VXCKH_MASS_STORAGE = 0x80005009;
inline constexpr uint32_t VXCKH_PIN_CONFIG = 0x8000500A;
inline constexpr uint32_t VXCKH_SWYS = 0x8000500B;
inline constexpr uint32_t VXCKH_KEY_CONTAINER_CONFIG = 0x8000500C;

// User types, the values of VXCKA_PIN_ROLE_ID.
inline constexpr uint32_t CKU_SO = 0;
inline constexpr uint32_t CKU_USER = 1;
inline constexpr uint32_t VXCKU_ROLE_3 = 0x80000002;
inline constexpr uint32_t VXCKU_ROLE_4 = 0x80000003;
inline constexpr uint32_t VXCKU_ROLE_5 = 0x80000004;
inline constexpr uint32_t VXCKU_ROLE_6 = 0x80000005;
inline constexpr uint32_t VXCKU_ROLE_7 = 0x80000006;
