/*
 * Builds the byte strings that state which condition guards each operation on a file or key, and
 * looks conditions up in them. An attribute is a mode byte followed by one condition for each of
 * its low seven bits that is set, from the highest bit down; the builders and conditionOf() both
 * depend on that order. fileRules() and keyRules() make the attributes, and encodeRules() and
 * takeRules() carry them through commands and answers. The .NET card has three access bytes
 * instead, from netAccess().
 */
#include "model/access_rules.h"

#include <bit>
#include <stdexcept>

#include "base/status.h"

namespace sim {
namespace {

constexpr Tag kContactAttribute = 0x8C;
constexpr Tag kContactlessAttribute = 0x9C;
constexpr uint8_t kOperationBits = 0x7F;
constexpr uint8_t kFileModes = 0x43;
constexpr uint8_t kKeyModes = 0xFF;

// The conditions must match the set bits of `modes`, highest first. ORing in kSecureMessaging
// leaves kNever at FF, but turns kAlways into 40.
AccessRules forBothInterfaces(uint8_t modes, std::initializer_list<uint8_t> conditions, uint8_t extra) {
    Bytes attribute{modes};
    for (uint8_t condition : conditions) attribute.push_back(condition | extra);
    return {attribute, attribute};
}

int countOperations(unsigned modes) {
    return std::popcount(modes & kOperationBits);
}

}  // namespace

// Bit 80 does not count: the mode byte FF needs seven conditions, eight bytes in all.
bool isWellFormed(ByteView attribute) {
    return !attribute.empty() && attribute.size() == 1U + countOperations(attribute[0]);
}

uint8_t conditionOf(ByteView attribute, Operation operation) {
    const auto bit = static_cast<unsigned>(operation);
    if (!isWellFormed(attribute) || (attribute[0] & bit) == 0) return condition::kNever;
    // The number of listed operations from this one upwards is the position of its condition. For
    // UpdateFile (02) in the modes 43, masking leaves 42, which has two bits: attribute[2].
    return attribute[countOperations(attribute[0] & ~(bit - 1))];
}

Bytes encodeRules(const AccessRules& rules) {
    return join({tlv(kContactAttribute, rules.contact), tlv(kContactlessAttribute, rules.contactless)});
}

AccessRules takeRules(TlvReader& in) {
    const ByteView contact = in.take(kContactAttribute);
    const ByteView contactless = in.take(kContactlessAttribute);
    require(isWellFormed(contact) && isWellFormed(contactless), sw::kWrongData, "a security attribute is malformed");
    return {copyOf(contact), copyOf(contactless)};
}

AccessRules fileRules(uint8_t remove, uint8_t update, uint8_t read, uint8_t extra) {
    return forBothInterfaces(kFileModes, {remove, update, read}, extra);
}

AccessRules fileRules(FileAccess access, uint8_t extra) {
    using condition::kAlways, condition::kNever;
    constexpr uint8_t user = condition::kUserOrAdministrator;
    constexpr uint8_t admin = condition::kAdministrator;
    switch (access) {
        case FileAccess::EveryoneReadsUserWrites: return fileRules(user, user, kAlways, extra);
        case FileAccess::UserWritesAndExecutes: return fileRules(user, user, kNever, extra);
        case FileAccess::EveryoneReadsAdministratorWrites: return fileRules(admin, admin, kAlways, extra);
        case FileAccess::UserReadsAndWrites: return fileRules(user, user, user, extra);
        case FileAccess::AdministratorReadsAndWrites: return fileRules(admin, admin, admin, extra);
        case FileAccess::Permanent: return fileRules(kNever, admin, kAlways, extra);
    }
    // Reached by a value without an enumerator, which a cast from a stored byte can give.
    throw std::invalid_argument("unknown file access");
}

AccessRules keyRules(uint8_t remove, uint8_t replace, uint8_t use, uint8_t extra) {
    using condition::kAlways;
    // From bit 40 down to 01. Generating (20) and updating (04) both replace the key; signing (08)
    // and deciphering (02) both use it.
    return forBothInterfaces(kKeyModes, {remove, replace, kAlways, use, replace, use, kAlways}, extra);
}

std::array<uint8_t, 3> netAccess(FileAccess access) {
    switch (access) {
        case FileAccess::EveryoneReadsUserWrites: return {6, 6, 4};
        case FileAccess::UserWritesAndExecutes: return {2, 3, 0};
        case FileAccess::EveryoneReadsAdministratorWrites: return {6, 4, 4};
        case FileAccess::UserReadsAndWrites: return {6, 6, 0};
        case FileAccess::AdministratorReadsAndWrites: return {6, 0, 0};
        // Permanent ends up here as well.
        default: throw std::invalid_argument("the .NET card has no such file access");
    }
}

}  // namespace sim
