// The status words of ISO 7816-4, and the way in which a card or a reader turns a command down.
#pragma once

#include <cstdint>

namespace sim {

namespace sw {
inline constexpr uint16_t kOk = 0x9000;
inline constexpr uint16_t kMoreData = 0x6100;  // plus the number of bytes
inline constexpr uint16_t kEndOfFile = 0x6282;
inline constexpr uint16_t kAuthenticationFailed = 0x6300;
inline constexpr uint16_t kTriesLeft = 0x63C0;  // plus the number of tries
inline constexpr uint16_t kNotTouched = 0x6500;
inline constexpr uint16_t kMemoryFailure = 0x6581;
inline constexpr uint16_t kWrongLength = 0x6700;
inline constexpr uint16_t kSecureMessagingUnsupported = 0x6882;
inline constexpr uint16_t kSecurityNotSatisfied = 0x6982;
inline constexpr uint16_t kBlocked = 0x6983;
inline constexpr uint16_t kReferenceUnusable = 0x6984;
inline constexpr uint16_t kConditionsNotSatisfied = 0x6985;
inline constexpr uint16_t kNoCurrentFile = 0x6986;
inline constexpr uint16_t kWrongData = 0x6A80;
inline constexpr uint16_t kFunctionUnsupported = 0x6A81;
inline constexpr uint16_t kFileNotFound = 0x6A82;
inline constexpr uint16_t kOutOfMemory = 0x6A84;
inline constexpr uint16_t kWrongParameters = 0x6A86;
inline constexpr uint16_t kDataNotFound = 0x6A88;
inline constexpr uint16_t kAlreadyExists = 0x6A89;
inline constexpr uint16_t kWrongOffset = 0x6B00;
inline constexpr uint16_t kWrongLe = 0x6C00;  // plus the right one
inline constexpr uint16_t kUnknownInstruction = 0x6D00;
inline constexpr uint16_t kUnknownClass = 0x6E00;
}  // namespace sw

// Thrown where the command is found wanting, and caught where the answer is made. Handlers check before they change.
struct Refusal {
    uint16_t status;
    const char* reason;
};

[[noreturn]] inline void refuse(uint16_t status, const char* reason) {
    throw Refusal{status, reason};
}

inline void require(bool condition, uint16_t status, const char* reason) {
    if (!condition) refuse(status, reason);
}

}  // namespace sim
