// The three records in which a card describes a role's PIN: its fixed information, the object that the applet keeps
// for it, and its policy.
#pragma once

#include "Norvane/roles.h"
#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"
#include "TOOL/base/result.h"

enum class PinType : uint8_t { Regular = 0, External = 1, ChallengeResponse = 2, NoPin = 3 };

enum class PinFlags : uint32_t {
    None = 0,
    NoTypedExternalPin = 1U << 24,
    NoRegularPinOnPad = 1U << 25,
};
VX_FLAG_SET(PinFlags);

// How the holder is verified.
enum class Uvm : uint16_t { Pin = 1, Biometric = 2, PinOrBiometric = 3, PinAndBiometric = 4 };

struct NrvPinInfo {
    uint8_t initialized = 0;
    PinType type = PinType::Regular;
    uint8_t purpose = 0;                  // the minidriver's SECRET_PURPOSE
    NrvRole permissions = NrvRole::None;  // its own bit: it may change its PIN; the others: they may unblock it
    uint8_t cachePolicyType = 0;
    uint32_t cachePolicyInfo = 0;
    PinFlags flags = PinFlags::None;
    Uvm uvm = Uvm::Pin;  // not stored
};

// By role index.
using AllPinInfo = std::array<NrvPinInfo, kRoleCount>;

// Which of a PIN's try counts is asked for.
enum class RetryCount : uint8_t { Remaining, Maximum };

inline constexpr size_t kPinInfoFileSize = 91;
inline constexpr size_t kNetPinInfoSize = 12;  // the .NET card's record lacks the first byte

// The decoders answer false for too few bytes.
[[nodiscard]] bool decodePinInfoFile(ByteView file, AllPinInfo& all);
ByteArray<kPinInfoFileSize> encodePinInfoFile(const AllPinInfo& all);
[[nodiscard]] bool decodeNetPinInfo(ByteView property, NrvPinInfo& info);
ByteArray<kNetPinInfoSize> encodeNetPinInfo(const NrvPinInfo& info);

// The bits of a policy's character sets.
inline constexpr uint8_t kCharsetDigits = 0x01;
inline constexpr uint8_t kCharsetUpper = 0x02;
inline constexpr uint8_t kCharsetLower = 0x04;
inline constexpr uint8_t kCharsetSpecial = 0x08;
inline constexpr uint8_t kCharsetNonAscii = 0x10;
inline constexpr uint8_t kCharsetLetters = 0x20;

// In complexity1, complexity2, maxSequence and maxAdjacent, 0 means "not set".
struct PinPolicy {
    uint8_t maxTry = 0;
    uint8_t minLen = 0;
    uint8_t maxLen = 0;
    uint8_t charset = 0;
    uint8_t oneOfEachCharset = 0;
    uint8_t mandatoryCharset = 0;
    uint8_t complexity1 = 0;
    uint8_t complexity2 = 0;
    uint8_t isAdjacentAllowed = 0;
    uint8_t maxSequence = 0;
    uint8_t maxAdjacent = 0;
    uint8_t historyNb = 0;
    uint8_t isUnblock = 0;
    uint8_t isSSO = 0;

    bool operator==(const PinPolicy&) const = default;
};

// By role index. The administrator's is all zero.
using AllPinPolicies = std::array<PinPolicy, kRoleCount>;

inline constexpr size_t kPinPolicySize = 14;
inline constexpr size_t kPinPolicyFileSize = kRoleCount * kPinPolicySize;

// The fields in their order and as they are. False for too few bytes.
[[nodiscard]] bool decodePinPolicy(ByteView bytes, PinPolicy& policy);
ByteArray<kPinPolicySize> encodePinPolicy(const PinPolicy& policy);

// The file has its own way to say "not set". False for a file of another size.
[[nodiscard]] bool decodePinPolicyFile(ByteView file, AllPinPolicies& all);
ByteArray<kPinPolicyFileSize> encodePinPolicyFile(const AllPinPolicies& all);

enum class PinDataField : uint32_t {
    None = 0,
    Role = 0x001,
    Security = 0x002,
    ContactlessSecurity = 0x004,
    Df21 = 0x008,
    Df28 = 0x010,
    Df2f = 0x020,
    TriesLeft = 0x040,
    Policy = 0x080,
    Df41 = 0x100,
};
VX_FLAG_SET(PinDataField);

// Fields whose meaning is the applet's affair go by their tags.
struct PinInfoData {
    PinDataField fieldsPresent = PinDataField::None;
    NrvRole role = NrvRole::None;
    ByteArray<4> security = {};  // the access mode and up to three conditions
    ByteArray<4> contactlessSecurity = {};
    ByteArray<4> df21 = {};  // begins with the remaining tries
    uint8_t df28 = 0;
    uint8_t df2f = 0;
    uint8_t triesLeft = 0;
    PinPolicy policy;              // the one that the applet enforces
    ByteArray<6> policyTail = {};  // holds the must-change flag; the rest is carried
    uint8_t df41 = 0;

    bool mustChange() const;
    void setMustChange(bool value);
};

// VXR_NOT_FOUND for an answer that names no PIN, CKR_BUFFER_TOO_SMALL for a value longer than its field.
VxResult decodePinInfoData(ByteView answer, PinInfoData& data);

// The policy and its tail, as the applet takes them.
using CardPolicyBlock = ByteArray<20>;
CardPolicyBlock encodeCardPolicy(const PinInfoData& data);

// The rule by which the card refused the last new PIN.
enum class PpError : uint8_t {
    Ok,
    MinLen,
    MaxLen,
    CharsetInvalid,
    MissingMandatory,
    Complexity1,
    Complexity2,
    Adjacent,
    PinHistory,
    MaxSequence,
    NumberOfAdjacent,
    PinTryLimit,
};
