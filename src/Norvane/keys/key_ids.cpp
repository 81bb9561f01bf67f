#include "Norvane/containers/key_numbering.h"

#include "Norvane/context.h"

namespace {

struct KeyIdBase {
    KeySpec spec;
    uint16_t bits;  // 0: any size
    uint8_t base;
};

constexpr KeyIdBase kKeyIdBases[] = {
    {KeySpec::RsaExchange, 1024, 0x10},  {KeySpec::RsaExchange, 2048, 0x30},  {KeySpec::RsaExchange, 3072, 0xB0},
    {KeySpec::RsaExchange, 4096, 0xD0},  {KeySpec::RsaSignature, 1024, 0x20}, {KeySpec::RsaSignature, 2048, 0x40},
    {KeySpec::RsaSignature, 3072, 0xC0}, {KeySpec::RsaSignature, 4096, 0xE0}, {KeySpec::EcdsaP256, 0, 0x60},
    {KeySpec::EcdsaP384, 0, 0x80},       {KeySpec::EcdsaP521, 0, 0xA0},       {KeySpec::EcdhP256, 0, 0x50},
    {KeySpec::EcdhP384, 0, 0x70},        {KeySpec::EcdhP521, 0, 0x90},
};

std::optional<uint8_t> keyIdBase(KeySpec spec, uint16_t bits) {
    for (const KeyIdBase& entry : kKeyIdBases) {
        if (entry.spec == spec && (entry.bits == 0 || entry.bits == bits)) return entry.base;
    }
    return std::nullopt;
}

}  // namespace

std::optional<KeyId> nrvNumberedKeyId(const NrvContext& ctx, KeySpec spec, uint16_t bits, ContainerIndex container) {
    const std::optional<uint8_t> base = keyIdBase(spec, bits);
    if (!base) return std::nullopt;
    if (ctx.facts.isNet) return container;
    if (ctx.facts.appVersion.isModernPlus()) {
        return static_cast<KeyId>(2 * (container + 8) + (usageOf(spec) == KeyUsage::Signature ? 1 : 0));
    }
    return static_cast<KeyId>(*base + container + 1);
}
