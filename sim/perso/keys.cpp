// The keys of a new card: its own, the slots of a static profile, and ready-made containers.
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "card/key_store.h"
#include "crypto/ec.h"
#include "perso/personalise.h"

namespace sim {
namespace {

using condition::kLogin, condition::kNever, condition::kUserOrAdministrator;

struct Slots {
    uint16_t bits;
    uint8_t exchangeKeys;
    uint8_t signatureKeys;
};

constexpr Slots kStaticProfile[] = {{2048, 4, 2}, {1024, 2, 1}, {3072, 1, 1}, {4096, 1, 1},
                                    {256, 2, 2},  {384, 1, 1},  {521, 1, 1}};

constexpr size_t kMapNameSize = 80;
constexpr size_t kMapBitsOffset = 82;
constexpr uint8_t kValidContainer = 1;

Bytes developmentKey(const std::string& owner, uint16_t bits, const std::string& form) {
    static std::mutex mutex;
    static std::map<std::string, Bytes> loaded;
    const std::string path = std::string(QUILLON_KEYS_DIR) + "/" + owner + "-p" + std::to_string(bits) + "." + form;
    const std::lock_guard lock(mutex);
    if (!loaded.contains(path)) {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw std::runtime_error("cannot read " + path);
        loaded[path].assign(std::istreambuf_iterator<char>(file), {});
    }
    return loaded[path];
}

Key emptyKey(const Variant& variant, uint16_t bits, bool signsOnly) {
    Key key{.isRsa = !isCurveSize(bits), .bits = bits, .signsOnly = signsOnly};
    key.needsTouch = signsOnly ? variant.touchForSignatureKeys : variant.touchForExchangeKeys;
    if (!key.isRsa) key.publicParts = key.privateParts = domainOf(bits);
    return key;
}

uint16_t bitsOf(const Container& container) {
    constexpr uint16_t kCurveSizes[] = {256, 384, 521};
    if (isRsa(container.spec)) return container.rsaBits;
    return kCurveSizes[(static_cast<int>(container.spec) - static_cast<int>(KeySpec::EcdsaP256)) % 3];
}

// Binds the first free slot that suits, and gives its key id and role bit.
std::pair<uint8_t, uint8_t> bindStaticKey(CardImage& image, const Container& container) {
    Bytes& table = image.files.at(ef::kStaticKeys).content;
    for (size_t at = 0; at < table.size(); at += static_key::kSize) {
        const std::span record = std::span(table).subspan(at, static_key::kSize);
        const Key& key = image.keys.at(record[static_key::kKeyId]);
        if (record[static_key::kSpec] == 0 && key.bits == bitsOf(container) &&
            key.signsOnly == isSignature(container.spec)) {
            record[static_key::kSpec] = static_cast<uint8_t>(container.spec);
            record[static_key::kContainer] = container.index;
            return {record[static_key::kKeyId], record[static_key::kRole]};
        }
    }
    throw std::length_error("the static profile has no such key left");
}

std::pair<uint8_t, uint8_t> addKey(CardImage& image, const Variant& variant, const Container& container) {
    const uint8_t id = image.keyId(container.index, container.spec, bitsOf(container));
    Key& key = image.keys[id] = emptyKey(variant, bitsOf(container), isSignature(container.spec));
    if (image.chip.kind == CardKind::Net) {
        key.role = container.role;
    } else {
        const uint8_t manage = container.readOnly ? kNever : kUserOrAdministrator;
        key.rules = keyRules(manage, manage, kLogin | container.role, extraCondition(image));
    }
    charge(image, memoryOfKey(key.bits));
    return {id, bitOf(container.role)};
}

void recordContainer(CardImage& image, const Container& container, uint8_t roleBit) {
    using namespace container_info;
    Bytes& records = image.files.at(ef::kContainersInfo).content;
    const size_t at = container.index * kSize;
    const size_t slot = isSignature(container.spec) ? 0 : 1;
    if (records.at(at + kUsed) == 0) --image.files.at(ef::kCardProperties).content[properties::kFreeContainers];
    records[at + kUsed] = 1;
    records[at + kRole] = roleBit;
    records[at + kFlags + slot] = kGenerated;
    if (container.readOnly)
        records[at + kFlags + slot] |= kReadOnly | (container.certificateWritable ? kCertificateWritable : 0);
    overwrite(records, at + kBits + 2 * slot, bigEndian(bitsOf(container), 2));
    records[at + kSpec + slot] = static_cast<uint8_t>(container.spec);
}

void mapContainer(CardImage& image, const Container& container) {
    Bytes name;
    for (char c : container.name.empty() ? "container-" + std::to_string(container.index) : container.name) {
        append(name, littleEndian(c, 2));
    }
    Bytes map = image.file("mscp", "cmapfile").value_or(Bytes{});
    const size_t at = container.index * kMapRecordSize;
    if (at >= map.size()) throw std::out_of_range("no such container");
    overwrite(map, at, join({padded(name, kMapNameSize), Bytes{kValidContainer}}));
    overwrite(map, at + kMapBitsOffset + (isSignature(container.spec) ? 0 : 2), littleEndian(bitsOf(container), 2));
    image.putFile("mscp", "cmapfile", map);
}

}  // namespace

void issueCardKey(CardImage& image, const Variant& variant) {
    const uint16_t bits = variant.cardKeyBits;
    const EcPair pair = variant.trustedCardKey
                            ? EcPair{developmentKey("card", bits, "scalar"), developmentKey("card", bits, "point")}
                            : generateEcPair(bits);
    image.keys[kCardKeyId] = {.isRsa = false,
                              .bits = bits,
                              .signsOnly = true,
                              .rules = keyRules(kNever, kNever, kNever, 0),
                              .publicParts = {{part::kPoint, pair.point}},
                              .privateParts = {{part::kScalar, pair.scalar}}};
    image.issuerPoint = developmentKey("ca", bits, "point");
}

void issueStaticKeys(CardImage& image, const Variant& variant) {
    Bytes table;
    uint8_t id = kFirstContainerKeyId;
    const auto addSlot = [&](uint16_t bits, bool signsOnly) {
        const Role role = signsOnly ? kSignatureRole : kUser;
        Key& key = image.keys[id] = emptyKey(variant, bits, signsOnly);
        key.rules = keyRules(kNever, kLogin | role, kLogin | role, extraCondition(image));
        const Bytes unbound = {0, id++, 0, !key.isRsa, signsOnly ? kSigningUsage : kExchangeUsage};
        append(table, join({unbound, bigEndian(bits, 2), Bytes{bitOf(role)}}));
    };
    for (const Slots& slots : kStaticProfile) {
        for (int i = 0; i < slots.exchangeKeys; ++i) addSlot(slots.bits, false);
        for (int i = 0; i < slots.signatureKeys; ++i) addSlot(slots.bits, true);
    }
    image.files[ef::kStaticKeys] = {table,
                                    fileRules(kNever, kUserOrAdministrator, condition::kAlways, extraCondition(image))};
}

void issueContainer(CardImage& image, const Variant& variant, const Container& container) {
    mapContainer(image, container);
    const auto [id, roleBit] =
        image.chip.hasStaticProfile() ? bindStaticKey(image, container) : addKey(image, variant, container);
    generateValue(image.keys.at(id));
    if (image.chip.kind == CardKind::FileSystem) recordContainer(image, container, roleBit);
}

}  // namespace sim
