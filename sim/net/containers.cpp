// Key containers: an RSA exchange key and an RSA signature key each, under one role.
#include "card/key_store.h"
#include "crypto/rsa.h"
#include "net/methods.h"

namespace sim::net {
namespace {

constexpr uint32_t kSmallestKey = 1024;
constexpr uint32_t kLargestKey = 2048;
constexpr uint32_t kKeyStep = 256;

constexpr uint8_t kExponentItem = 0x01;
constexpr uint8_t kModulusItem = 0x02;
constexpr uint8_t kKeySpecItem = 0x03;
constexpr size_t kModulusUnit = 16;

constexpr uint8_t kRoleProperty = 0x01;
constexpr uint8_t kGeneratedProperty = 0x80;

// The ids of the keys that a container has.
Bytes keyIdsOf(const Card& card, uint8_t index) {
    require(index < kNetContainers, sw::kWrongData, "no such container");
    Bytes ids;
    for (KeySpec spec : {KeySpec::RsaExchange, KeySpec::RsaSignature}) {
        if (card.image.containerKey(index, spec)) ids.push_back(card.image.keyId(index, spec, 0));
    }
    return ids;
}

void requireReadable(const Card& card, uint8_t index) {
    require(card.image.chip.answers.unreadableContainer != index, sw::kMemoryFailure, "the container cannot be read");
}

Bytes usedKeyIdsOf(const Card& card, uint8_t index) {
    Bytes ids = keyIdsOf(card, index);
    require(!ids.empty(), sw::kFileNotFound, "the container is empty");
    return ids;
}

Bytes describe(const Card& card, const Key& key) {
    const KeySpec spec = key.signsOnly ? KeySpec::RsaSignature : KeySpec::RsaExchange;
    const Bytes exponent =
        bigEndian(fromBigEndian(key.publicParts.at(part::kPublicExponent)), isVersion7(card) ? 4 : 3);
    const Bytes modulus = key.publicValue();
    return join({tlv(kKeySpecItem, {static_cast<uint8_t>(spec)}), tlv(kExponentItem, exponent),
                 Bytes{kModulusItem, static_cast<uint8_t>(modulus.size() / kModulusUnit)}, modulus});
}

}  // namespace

uint8_t containersInUse(const Card& card) {
    uint8_t count = 0;
    for (uint8_t index = 0; index < kNetContainers; ++index) count += keyIdsOf(card, index).empty() ? 0 : 1;
    return count;
}

void putContainerKey(Card& card, uint8_t index, KeySpec spec, uint32_t bits, const std::optional<Bytes>& parts) {
    const Bytes present = keyIdsOf(card, index);
    require(isRsa(spec) && bits >= kSmallestKey && bits <= kLargestKey && bits % kKeyStep == 0, sw::kWrongData,
            "no key of this kind or size");
    requireLogin(card, condition::kLogin | kUser);
    require(!parts || isImportAllowed(card), sw::kSecurityNotSatisfied, "keys may not be imported");

    Key key{.bits = static_cast<uint16_t>(bits), .signsOnly = isSignature(spec)};
    if (!present.empty()) key.role = card.image.keys.at(present[0]).role;
    const Key* old = card.image.containerKey(index, spec);
    const uint32_t available = card.image.freeMemory + (old ? memoryOfKey(old->bits) : 0);
    require(memoryOfKey(key.bits) <= available, sw::kOutOfMemory, "the card is full");
    if (parts) {
        require(importValue(key, *parts), sw::kWrongData, "the parts make no key of that size");
    } else {
        generateValue(key);
    }
    card.image.freeMemory = available - memoryOfKey(key.bits);
    card.image.keys[card.image.keyId(index, spec, 0)] = key;
}

void setContainerRole(Card& card, uint8_t index, Role role) {
    require(role >= kUser && role <= kLastRole && role != kAdministrator, sw::kWrongData, "no role for a key");
    requireLogin(card, condition::kUserOrAdministrator);
    for (uint8_t id : usedKeyIdsOf(card, index)) card.image.keys.at(id).role = role;
}

const Key& usableKey(Card& card, uint8_t index, KeySpec spec) {
    require(index < kNetContainers && isRsa(spec), sw::kWrongData, "no such container or key spec");
    const Key& key = keyOf(card, card.image.keyId(index, spec, 0));
    requireLogin(card, condition::kLogin | key.role);
    return key;
}

Result createContainer(Card& card, Arguments& in) {
    const uint8_t index = in.byte();
    const bool isImport = in.byte() != 0;
    const KeySpec spec{in.byte()};
    const int32_t bits = in.integer();
    const Bytes parts = in.bytes();
    in.end();
    putContainerKey(card, index, spec, bits, isImport ? std::optional(parts) : std::nullopt);
    return {};
}

Result deleteContainer(Card& card, Arguments& in) {
    const uint8_t index = in.byte();
    in.end();
    requireLogin(card, condition::kUserOrAdministrator);
    for (uint8_t id : usedKeyIdsOf(card, index)) {
        card.image.freeMemory += memoryOfKey(card.image.keys.at(id).bits);
        card.image.keys.erase(id);
    }
    return {};
}

Result getContainer(Card& card, Arguments& in) {
    const uint8_t index = in.byte();
    in.end();
    requireReadable(card, index);
    Bytes items;
    for (uint8_t id : usedKeyIdsOf(card, index)) append(items, describe(card, card.image.keys.at(id)));
    return Result::bytes(items);
}

Result getContainerProperty(Card& card, Arguments& in) {
    const uint8_t index = in.byte();
    const uint8_t property = in.byte();
    require(in.byte() == 0, sw::kWrongData, "unknown flags");
    in.end();
    requireReadable(card, index);
    const Role role = card.image.keys.at(usedKeyIdsOf(card, index)[0]).role;
    if (property == kRoleProperty) return Result::bytes(Bytes{bitOf(role)});
    require(property == kGeneratedProperty, sw::kWrongData, "no such property");
    const auto isGenerated = [&](KeySpec spec) {
        const Key* key = card.image.containerKey(index, spec);
        return key && key->generatedOnCard;
    };
    return Result::bytes(Bytes{isGenerated(KeySpec::RsaSignature), isGenerated(KeySpec::RsaExchange)});
}

Result setContainerProperty(Card& card, Arguments& in) {
    const uint8_t index = in.byte();
    const uint8_t property = in.byte();
    const Bytes value = in.bytes();
    require(in.byte() == 0 && property == kRoleProperty && value.size() == 1, sw::kWrongData,
            "only the role can be set");
    in.end();
    setContainerRole(card, index, roleOfBit(value[0]));
    return {};
}

Result privateKeyDecrypt(Card& card, Arguments& in) {
    const uint8_t index = in.byte();
    const KeySpec spec{in.byte()};
    const Bytes block = in.bytes();
    in.end();
    const std::optional<Bytes> result = rsaPrivate(usableKey(card, index, spec), block);
    require(result.has_value(), sw::kWrongData, "not a block for this key");
    return Result::bytes(*result);
}

Result queryKeySizes(Card&, Arguments& in) {
    in.end();
    return Result::integers({kSmallestKey, kLargestKey, kKeyStep, kLargestKey});
}

Result queryFreeSpace(Card& card, Arguments& in) {
    in.end();
    return Result::integers({containersInUse(card), kNetContainers, card.image.freeMemory});
}

}  // namespace sim::net
