// The result of every operation: 0, one of our own codes, a PKCS#11 code, or a Windows code passed through.
#pragma once

#include <cstdint>

using VxResult = uint32_t;

inline constexpr VxResult VXR_OK = 0;

inline constexpr VxResult VXR_GENERAL = 0xFFFF0001;
inline constexpr VxResult VXR_FAILED = 0xFFFF0002;
inline constexpr VxResult VXR_NOT_SUPPORTED = 0xFFFF0003;
inline constexpr VxResult VXR_BAD_ARGUMENT = 0xFFFF0004;
inline constexpr VxResult VXR_BAD_DATA = 0xFFFF0005;
inline constexpr VxResult VXR_BUFFER_TOO_SMALL = 0xFFFF0006;
inline constexpr VxResult VXR_NO_MEMORY = 0xFFFF0007;
inline constexpr VxResult VXR_ACCESS_DENIED = 0xFFFF000A;
inline constexpr VxResult VXR_NOT_FOUND = 0xFFFF000B;
inline constexpr VxResult VXR_EXISTS = 0xFFFF000C;
inline constexpr VxResult VXR_NO_MORE_ITEMS = 0xFFFF000D;
inline constexpr VxResult VXR_WRONG_TYPE = 0xFFFF000E;
inline constexpr VxResult VXR_UNKNOWN_SETTING = 0xFFFF000F;
inline constexpr VxResult VXR_BAD_STATE = 0xFFFF0010;
inline constexpr VxResult VXR_CARD_FULL = 0xFFFF0011;
inline constexpr VxResult VXR_PIN_INCORRECT = 0xFFFF0012;
inline constexpr VxResult VXR_PIN_BLOCKED = 0xFFFF0013;
inline constexpr VxResult VXR_CARD_REMOVED = 0xFFFF0014;
inline constexpr VxResult VXR_NO_CARD = 0xFFFF0015;
inline constexpr VxResult VXR_CANCELLED = 0xFFFF0016;
inline constexpr VxResult VXR_COMM_ERROR = 0xFFFF0017;
inline constexpr VxResult VXR_CARD_UNKNOWN = 0xFFFF0018;
inline constexpr VxResult VXR_READER_UNAVAILABLE = 0xFFFF0019;
inline constexpr VxResult VXR_REVISION_MISMATCH = 0xFFFF001A;
inline constexpr VxResult VXR_DIR_NOT_EMPTY = 0xFFFF001B;
inline constexpr VxResult VXR_PIN_EXPIRED = 0xFFFF001C;
inline constexpr VxResult VXR_BUSY = 0xFFFF001E;
inline constexpr VxResult VXR_NO_SERVICE = 0xFFFF001F;
inline constexpr VxResult VXR_CARD_UNSUPPORTED = 0xFFFF0020;
inline constexpr VxResult VXR_END_OF_FILE = 0xFFFF0021;
inline constexpr VxResult VXR_NOT_TRUSTED = 0xFFFF0022;
inline constexpr VxResult VXR_FILE_READ_ONLY = 0xFFFF0023;
inline constexpr VxResult VXR_CONTAINER_READ_ONLY = 0xFFFF0024;
// The protected answer to a command that spends a try or changes a credential was lost: the card may have run it.
inline constexpr VxResult VXR_ANSWER_LOST = 0xFFFF0025;

inline constexpr VxResult CKR_HOST_MEMORY = 0x02;
inline constexpr VxResult CKR_GENERAL_ERROR = 0x05;
inline constexpr VxResult CKR_FUNCTION_FAILED = 0x06;
inline constexpr VxResult CKR_ARGUMENTS_BAD = 0x07;
inline constexpr VxResult CKR_ATTRIBUTE_READ_ONLY = 0x10;
inline constexpr VxResult CKR_ATTRIBUTE_SENSITIVE = 0x11;
inline constexpr VxResult CKR_ATTRIBUTE_TYPE_INVALID = 0x12;
inline constexpr VxResult CKR_ATTRIBUTE_VALUE_INVALID = 0x13;
inline constexpr VxResult CKR_DATA_INVALID = 0x20;
inline constexpr VxResult CKR_DATA_LEN_RANGE = 0x21;
inline constexpr VxResult CKR_DEVICE_ERROR = 0x30;
inline constexpr VxResult CKR_DEVICE_MEMORY = 0x31;
inline constexpr VxResult CKR_DEVICE_REMOVED = 0x32;
inline constexpr VxResult CKR_ENCRYPTED_DATA_INVALID = 0x40;
inline constexpr VxResult CKR_ENCRYPTED_DATA_LEN_RANGE = 0x41;
inline constexpr VxResult CKR_FUNCTION_CANCELED = 0x50;
inline constexpr VxResult CKR_FUNCTION_NOT_SUPPORTED = 0x54;
inline constexpr VxResult CKR_KEY_HANDLE_INVALID = 0x60;
inline constexpr VxResult CKR_KEY_SIZE_RANGE = 0x62;
inline constexpr VxResult CKR_KEY_TYPE_INCONSISTENT = 0x63;
inline constexpr VxResult CKR_KEY_FUNCTION_NOT_PERMITTED = 0x68;
inline constexpr VxResult CKR_MECHANISM_INVALID = 0x70;
inline constexpr VxResult CKR_MECHANISM_PARAM_INVALID = 0x71;
inline constexpr VxResult CKR_OBJECT_HANDLE_INVALID = 0x82;
inline constexpr VxResult CKR_PIN_INCORRECT = 0xA0;
inline constexpr VxResult CKR_PIN_INVALID = 0xA1;
inline constexpr VxResult CKR_PIN_LEN_RANGE = 0xA2;
inline constexpr VxResult CKR_PIN_EXPIRED = 0xA3;
inline constexpr VxResult CKR_PIN_LOCKED = 0xA4;
inline constexpr VxResult CKR_SESSION_CLOSED = 0xB0;
inline constexpr VxResult CKR_SESSION_HANDLE_INVALID = 0xB3;
inline constexpr VxResult CKR_SIGNATURE_INVALID = 0xC0;
inline constexpr VxResult CKR_TEMPLATE_INCOMPLETE = 0xD0;
inline constexpr VxResult CKR_TEMPLATE_INCONSISTENT = 0xD1;
inline constexpr VxResult CKR_TOKEN_NOT_PRESENT = 0xE0;
inline constexpr VxResult CKR_TOKEN_NOT_RECOGNIZED = 0xE1;
inline constexpr VxResult CKR_TOKEN_WRITE_PROTECTED = 0xE2;
inline constexpr VxResult CKR_USER_NOT_LOGGED_IN = 0x101;
inline constexpr VxResult CKR_USER_PIN_NOT_INITIALIZED = 0x102;
inline constexpr VxResult CKR_USER_TYPE_INVALID = 0x103;
inline constexpr VxResult CKR_BUFFER_TOO_SMALL = 0x150;

// Returns a failure to the caller: VX_TRY(step()), or VX_TRY(log, step()) in a function that has a LogScope.
#define VX_TRY(...) VX_TRY_PICK(__VA_ARGS__, VX_TRY_LOGGED, VX_TRY_PLAIN, )(__VA_ARGS__)

#define VX_TRY_PICK(first, second, chosen, ...) chosen
#define VX_TRY_PLAIN(step)                                                            \
    do {                                                                              \
        if (const VxResult vxFailure = (step); vxFailure != VXR_OK) return vxFailure; \
    } while (false)
#define VX_TRY_LOGGED(log, step)                                                                   \
    do {                                                                                           \
        if (const VxResult vxFailure = (step); vxFailure != VXR_OK) return (log).leave(vxFailure); \
    } while (false)
