#include "perso/personalise.h"

#include <functional>
#include <numeric>

#include "crypto/symmetric.h"
#include "model/layout.h"

namespace sim {
namespace {

constexpr size_t kCplcSize = 42;
constexpr size_t kOsReleaseOffset = 8;
constexpr size_t kChipIdOffset = 10;
constexpr size_t kChipIdSize = 8;
constexpr size_t kIdentificationSize = 13;

Bytes withCheckByte(Bytes atr) {
    atr.push_back(std::accumulate(atr.begin() + 1, atr.end(), uint8_t{0}, std::bit_xor<uint8_t>()));
    return atr;
}

Bytes usualAtr(const Variant& variant) {
    if (variant.kind == CardKind::Net) return join({fromHex("3B 16 96"), bytesOf("Molvey")});
    if (variant.isVirtual) return fromHex("3B FF 96 00 00 81 31 FE 43 80 31 80 65 B0 00 00 00 00 12 91 78 82 90 00 69");
    const auto [major, minor, build, revision] = variant.applet;
    const Bytes historical =
        join({fromHex("80 31 80 65 B0"), Bytes{major, minor, build, revision}, fromHex("12 0F FE 82 90 00")});
    switch (variant.protocol) {
        case Protocol::T0: return join({fromHex("3B 7F 96 00 00"), historical});
        case Protocol::T1: return withCheckByte(join({fromHex("3B FF 96 00 00 81 31 FE 43"), historical}));
        default: return withCheckByte(join({fromHex("3B 8F 80 01"), historical}));
    }
}

uint8_t optionByte(const Variant& variant) {
    uint8_t options = variant.verifyWithIns20 ? option::kVerifyWithIns20 : 0;
    if (variant.fipsLevel == 2) options |= option::kFipsLevel2;
    if (variant.fipsLevel == 3) options |= option::kFipsLevel3;
    return options;
}

}  // namespace

Chip makeChip(const Variant& variant) {
    Chip chip{.kind = variant.kind,
              .protocol = variant.protocol,
              .atr = variant.atr.empty() ? usualAtr(variant) : variant.atr,
              .applet = variant.applet,
              .isMobile = variant.isMobile,
              .isVirtual = variant.isVirtual,
              .fullSecureMessaging = variant.fullSecureMessaging,
              .globalUserPin = variant.globalUserPin,
              .options = optionByte(variant),
              .identification = padded({0, 0, 'S', 'M'}, kIdentificationSize),
              .cplc = Bytes(kCplcSize)};
    chip.identification.back() = variant.fipsLevel;  // the last byte names the chip's certification level
    if (variant.isVirtual) chip.protocol = Protocol::T1;
    if (variant.kind == CardKind::Net) chip.protocol = Protocol::T0;
    overwrite(chip.cplc, kOsReleaseOffset, variant.osRelease);
    overwrite(chip.cplc, kChipIdOffset, randomBytes(kChipIdSize));
    return chip;
}

CardImage makeCard(const Variant& variant) {
    CardImage image{.chip = makeChip(variant), .freeMemory = UINT32_MAX, .sharedKey = fromHex(kSharedKeyHex)};
    issuePins(image, variant);
    if (variant.kind == CardKind::Net) {
        issueNetFiles(image, variant);
    } else {
        issueFiles(image, variant);
        if (!variant.isVirtual) issueCardKey(image, variant);
        if (image.chip.hasStaticProfile()) issueStaticKeys(image, variant);
    }
    charge(image, image.freeMemory - variant.freeMemory);
    for (const Container& container : variant.containers) issueContainer(image, variant, container);
    return image;
}

}  // namespace sim
