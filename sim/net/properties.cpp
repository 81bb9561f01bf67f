// Card properties: some are views of the card's state, the others are simply stored.
#include "card/access.h"
#include "net/methods.h"

namespace sim::net {
namespace {

constexpr uint8_t kFreeSpace = 0x00;
constexpr uint8_t kGuid = 0x05;
constexpr uint8_t kKeyImportSupport = 0x0E;
constexpr uint8_t kAlgorithms = 0x0F;
constexpr uint8_t kPaddings = 0x10;
constexpr uint8_t kChainingModes = 0x11;
constexpr uint8_t kPinPolicy = 0x80;
constexpr uint8_t kExtendedPinInfo = 0x87;
constexpr uint8_t kImportAllowed = 0x90;
constexpr uint8_t kImportChangeAllowed = 0x91;
constexpr uint8_t kTouchSense = 0x93;
constexpr uint8_t kDataOfEveryone = 0xA0;
constexpr uint8_t kDataOfUser = 0xA1;
constexpr uint8_t kDataOfAdministrator = 0xA2;
constexpr uint8_t kZap = 0xF8;
constexpr uint8_t kFingerprintSynchro = 0xF9;
constexpr uint8_t kMustChangePin = 0xFA;
constexpr uint8_t kCache = 0xFC;
constexpr uint8_t kSerialization = 0xFD;
constexpr uint8_t kDeserialization = 0xFE;

// A card may give more than the value of these; hosts take what they need from the front.
constexpr uint8_t kMayHaveTail[] = {kNetReadOnlyProperty, kGuid,         kNetSerialProperty, kPaddings,
                                    kPinPolicy,           kMustChangePin};

constexpr size_t kGuidSize = 16;
constexpr size_t kLongestValue = 255;
constexpr uint8_t kAnySize = 0;

struct Stored {
    uint8_t id;
    uint8_t reader;
    uint8_t writer;
    uint8_t size;
    uint8_t initial;  // the first byte
    bool onePerFlags = false;
};

using condition::kAlways, condition::kNever, condition::kUserOrAdministrator;
constexpr uint8_t kAdministratorOnly = condition::kAdministrator;

constexpr Stored kStored[] = {
    {kNetReadOnlyProperty, kAlways, kAdministratorOnly, 1, 0},
    {kNetSerialProperty, kAlways, kAdministratorOnly, 12, 0},
    {kNetPinInfoProperty, kAlways, kAdministratorOnly, pin_info::kSize - 1, 0, true},
    {kKeyImportSupport, kAlways, kNever, 1, 0x0F},
    {kAlgorithms, kAlways, kNever, 1, 0x07},     // 3DES, two-key 3DES and AES
    {kPaddings, kAlways, kNever, 4, 0x0A},       // PKCS #1 and OAEP
    {kChainingModes, kAlways, kNever, 1, 0x01},  // CBC
    {kExtendedPinInfo, kAlways, kAdministratorOnly, kAnySize, 0, true},
    {kImportAllowed, kAlways, kAdministratorOnly, kAnySize, 1},
    {kImportChangeAllowed, kAlways, kAdministratorOnly, kAnySize, 1},
    {kTouchSense, kAlways, kNever, 2, 0},
    {kDataOfEveryone, kAlways, kAlways, kAnySize, 0, true},
    {kDataOfUser, kUserOrAdministrator, kUserOrAdministrator, kAnySize, 0, true},
    {kDataOfAdministrator, kAdministratorOnly, kAdministratorOnly, kAnySize, 0, true},
    {kFingerprintSynchro, kAlways, kAdministratorOnly, kAnySize, 0, true},
    {kCache, kAlways, kUserOrAdministrator, kAnySize, 0, true},
    {kSerialization, kAlways, kAdministratorOnly, kAnySize, 0},
    {kDeserialization, kAlways, kAdministratorOnly, kAnySize, 0},
};

const Stored& storedProperty(uint8_t id) {
    const auto* found = std::ranges::find(kStored, id, &Stored::id);
    require(found != std::end(kStored), sw::kFileNotFound, "no such property");
    return *found;
}

uint16_t keyOf(const Stored& property, uint8_t flags) {
    if (property.id == kNetPinInfoProperty) roleOfBit(flags);
    return netPropertyKey(property.id, property.onePerFlags ? flags : 0);
}

Bytes readStored(const Card& card, uint8_t id, uint8_t flags) {
    const Stored& property = storedProperty(id);
    requireLogin(card, property.reader);
    const auto found = card.image.net.properties.find(keyOf(property, flags));
    if (found != card.image.net.properties.end()) return found->second;
    return padded({property.initial}, std::max<size_t>(property.size, 1));
}

void writeStored(Card& card, uint8_t id, uint8_t flags, const Bytes& value) {
    const Stored& property = storedProperty(id);
    require(property.size == kAnySize ? value.size() <= kLongestValue : value.size() == property.size, sw::kWrongData,
            "the value has the wrong length");
    requireLogin(card, property.writer);
    card.image.net.properties[keyOf(property, flags)] = value;
}

Pin& pinOf(Card& card, uint8_t flags) {
    require(isVersion7(card), sw::kFileNotFound, "no such property before version 7");
    return card.image.pins.at(roleOfBit(flags));
}

// Hands `visit` the policy's fields in the order of the property.
auto withFields(auto& p, auto visit) {
    return visit(p.mostTries, p.minLength, p.maxLength, p.classes, p.maxRepeatedCharacters, p.maxOccurrences,
                 p.adjacentAllowed, p.historySize, p.unblockable, p.singleSignOn, p.oneOfEachClass, p.mandatoryClasses,
                 p.maxSequence, p.maxAdjacent);
}

void setPolicy(Card& card, Pin& pin, ByteView value) {
    require(value.size() == pin_policy::kSize, sw::kWrongData, "a policy has 14 bytes");
    requireLogin(card, kAdministratorOnly);
    Cursor in(value);
    withFields(pin.policy, [&](auto&... fields) { ((fields = in.byte()), ...); });
}

void setMustChange(Card& card, uint8_t flags, ByteView value) {
    Pin& pin = pinOf(card, flags);
    require(value.size() == 1, sw::kWrongData, "the flag has one byte");
    if (!isVerified(card, roleOfBit(flags))) requireLogin(card, kUserOrAdministrator);
    pin.mustChange = value[0] != 0;
}

Bytes& guidOf(Card& card) {
    require(card.image.net.files.contains("cardid"), sw::kFileNotFound, "the card has no identifier");
    return card.image.net.files.at("cardid").content;
}

// Every key goes, and every file but the four of a new card.
void zap(Card& card) {
    requireLogin(card, kAdministratorOnly);
    CardImage& image = card.image;
    for (const auto& [id, key] : image.keys) image.freeMemory += memoryOfKey(key.bits);
    image.keys.clear();
    std::map<std::string, NetEntry> kept;
    for (const char* path : {"cardid", "cardcf", "cardapps", "mscp\\cmapfile"})
        kept.insert(image.net.files.extract(path));
    for (const auto& [path, file] : image.net.files) image.freeMemory += file.content.size() + kFileOverhead;
    if (const auto map = kept.find("mscp\\cmapfile"); map != kept.end()) std::ranges::fill(map->second.content, 0);
    image.net.files = kept;
}

Bytes readProperty(Card& card, uint8_t id, uint8_t flags) {
    switch (id) {
        case kFreeSpace:
            return join({littleEndian(card.image.freeMemory, 4),
                         littleEndian(kNetContainers - containersInUse(card), 4), littleEndian(kNetContainers, 4)});
        case kGuid: return guidOf(card);
        case kPinPolicy: return withFields(pinOf(card, flags).policy, [](auto... fields) { return Bytes{fields...}; });
        case kMustChangePin: return {pinOf(card, flags).mustChange};
        default: return readStored(card, id, flags);
    }
}

}  // namespace

bool isImportAllowed(const Card& card) {
    return !isAllZero(readStored(card, kImportAllowed, 0));
}

Result getCardProperty(Card& card, Arguments& in) {
    const uint8_t id = in.byte();
    const uint8_t flags = in.byte();
    in.end();
    Bytes value = readProperty(card, id, flags);
    if (std::ranges::count(kMayHaveTail, id) != 0) append(value, card.image.chip.answers.propertyTail);
    return Result::bytes(value);
}

Result setCardProperty(Card& card, Arguments& in) {
    const uint8_t id = in.byte();
    const Bytes value = in.bytes();
    const uint8_t flags = in.byte();
    in.end();
    switch (id) {
        case kGuid:
            require(value.size() == kGuidSize, sw::kWrongData, "an identifier has 16 bytes");
            requireLogin(card, kAdministratorOnly);
            guidOf(card) = value;
            break;
        case kPinPolicy: setPolicy(card, pinOf(card, flags), value); break;
        case kMustChangePin: setMustChange(card, flags, value); break;
        case kZap: zap(card); break;
        default: writeStored(card, id, flags, value);
    }
    return {};
}

}  // namespace sim::net
