// Which key belongs to which container, by the card's own records.
#include "model/layout.h"

namespace sim {
namespace {

// Each size has two blocks of 16 ids, exchange keys first and signature keys 10 (hexadecimal)
// higher. RSA 2048 has 30 and 40; an unlisted size gives 0.
uint8_t keyIdBase(KeySpec spec, uint16_t bits) {
    static const std::map<uint16_t, uint8_t> exchangeBases = {{1024, 0x10}, {2048, 0x30}, {3072, 0xB0}, {4096, 0xD0},
                                                              {256, 0x50},  {384, 0x70},  {521, 0x90}};
    constexpr uint8_t kSignatureStep = 0x10;
    if (!exchangeBases.contains(bits)) return 0;
    return exchangeBases.at(bits) + (isSignature(spec) ? kSignatureStep : 0);
}

std::optional<uint8_t> boundStaticKey(const CardImage& image, uint8_t container, KeySpec spec) {
    const Bytes& table = image.files.at(ef::kStaticKeys).content;
    // The first record with both the specification and the container wins. An incomplete record at
    // the end is not read.
    for (size_t at = 0; at + static_key::kSize <= table.size(); at += static_key::kSize) {
        if (KeySpec{table[at + static_key::kSpec]} == spec && table[at + static_key::kContainer] == container) {
            return table[at + static_key::kKeyId];
        }
    }
    return std::nullopt;
}

std::optional<uint8_t> recordedKeyId(const CardImage& image, uint8_t container, KeySpec spec) {
    using namespace container_info;
    // The size is irrelevant here: keyId() does not use it for the .NET card.
    if (image.chip.kind == CardKind::Net) return image.keyId(container, spec, 0);
    const ByteView records = image.files.at(ef::kContainersInfo).content;
    // Container 2 takes bytes 22 to 32, so the file must have at least 33.
    if ((container + 1U) * kSize > records.size()) return std::nullopt;
    const ByteView record = records.subspan(container * kSize, kSize);
    const size_t slot = isSignature(spec) ? 0 : 1;
    // The specification must match exactly: asking for an RSA key in a container with an
    // elliptic-curve key finds nothing.
    if (record[kUsed] == 0 || KeySpec{record[kSpec + slot]} != spec) return std::nullopt;
    if (image.chip.hasStaticProfile()) return boundStaticKey(image, container, spec);
    // The sizes are two bytes each, the signature key's at 4 and the exchange key's at 6.
    return image.keyId(container, spec, fromBigEndian(record.subspan(kBits + 2 * slot, 2)));
}

}  // namespace

bool isRsa(KeySpec spec) {
    return spec == KeySpec::RsaExchange || spec == KeySpec::RsaSignature;
}

bool isSignature(KeySpec spec) {
    // Relies on the order of the enumerators: whatever lies between these two counts as a
    // signature key.
    return spec >= KeySpec::RsaSignature && spec <= KeySpec::EcdsaP521;
}

// Empty for a part that was never loaded as well as for one that was cleared, so callers need only
// one test for a key without a value.
Bytes Key::publicValue() const {
    const auto found = publicParts.find(isRsa ? part::kModulus : part::kPoint);
    if (found == publicParts.end() || found->second.empty()) return {};
    // Hosts clear a key by loading zeros, behind the 04 of a point.
    return isAllZero(ByteView(found->second).subspan(1)) ? Bytes{} : found->second;
}

uint8_t CardImage::keyId(uint8_t container, KeySpec spec, uint16_t bits) const {
    const int pairedId = 2 * container + (isSignature(spec) ? 1 : 0);
    // Paired ids alternate between exchange and signature: container 3 has 6 and 7. A late plus
    // card shifts them to 16 and 17 (hexadecimal).
    if (chip.kind == CardKind::Net) return pairedId;
    if (chip.isLatePlus()) return kFirstContainerKeyId + pairedId;
    // Container 0 with a 2048-bit exchange key gets 30 + 0 + 1 = 31 (hexadecimal).
    return keyIdBase(spec, bits) + container + 1;
}

const Key* CardImage::containerKey(uint8_t container, KeySpec spec) const {
    const std::optional<uint8_t> id = recordedKeyId(*this, container, spec);
    // A key of the other algorithm under the right id counts as missing. The pointer returned
    // otherwise refers to the entry in `keys` and is valid only while that entry exists.
    if (!id || !keys.contains(*id) || keys.at(*id).isRsa != isRsa(spec)) return nullptr;
    return &keys.at(*id);
}

}  // namespace sim
