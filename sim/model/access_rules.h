// Compact security attributes (ISO 7816-4): how they are written, and which condition guards which operation.
#pragma once

#include "base/tlv.h"

namespace sim {

// A condition byte: every demand that it names must be met.
namespace condition {
inline constexpr uint8_t kAlways = 0x00;
inline constexpr uint8_t kNever = 0xFF;
inline constexpr uint8_t kSecureMessaging = 0x40;
inline constexpr uint8_t kLogin = 0x10;
inline constexpr uint8_t kWho = 0x0F;  // a role, or one of the groups below; 0 is anybody
inline constexpr uint8_t kAdministrator = kLogin | sim::kAdministrator;
inline constexpr uint8_t kUserOrAdministrator = kLogin | 0x08;
inline constexpr uint8_t kAnyRole = kLogin | 0x09;
}  // namespace condition

// Bits of the access-mode byte.
enum class Operation : uint8_t {
    Delete = 0x40,
    UpdateFile = 0x02,
    Read = 0x01,  // a file, or the public parts of a key
    GenerateKey = 0x20,
    Sign = 0x08,
    UpdateKey = 0x04,
    Decipher = 0x02,
};

bool isWellFormed(ByteView attribute);
// kNever for an operation that the attribute does not list.
uint8_t conditionOf(ByteView attribute, Operation operation);

// The two data objects, 8C and 9C, in which commands and answers carry the attributes.
Bytes encodeRules(const AccessRules& rules);
AccessRules takeRules(TlvReader& in);

// The same attribute for both interfaces; `extra` is added to every condition.
AccessRules fileRules(uint8_t remove, uint8_t update, uint8_t read, uint8_t extra);
AccessRules fileRules(FileAccess access, uint8_t extra);
AccessRules keyRules(uint8_t remove, uint8_t replace, uint8_t use, uint8_t extra);

// The three access bytes of the .NET card.
std::array<uint8_t, 3> netAccess(FileAccess access);

}  // namespace sim
