#include "Norvane/card/token_texts.h"

#include <atomic>

#include "Norvane/card/atr.h"
#include "Norvane/card/config_files.h"
#include "Norvane/card/life_cycle.h"
#include "Norvane/link/card_files.h"
#include "Norvane/net/card_methods.h"
#include "TOOL/base/strings.h"
#include "apdu/token_hardware.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_engine";
constexpr const char* kOlderCardEntry = "isBrannic";

// The product lines, by what the chip's identification and the applet say of them.
enum class Product : uint8_t {
    Net6,
    Net7,
    Net,
    Virtual,
    ChipN,
    ChipA,
    ChipAPlus,
    ChipC,
    ChipC2,
    ChipC3,
    ChipC3Token,
    ChipI,
    ChipS,
    ChipV,
    ChipVTouch,
    Older,
    Default,
};

struct ProductTexts {
    const char* name;
    const char* buildLabel;
};

constexpr ProductTexts kProductTexts[] = {
    {"Norvane .NET Card 6", "NET-6"}, {"Norvane .NET Card 7", "NET-7"}, {"Norvane .NET Card", "NET"},
    {"Norvane Virtual Card", "VC"},   {"Norvane Card N", "N-100"},      {"Norvane Card A", "A-200"},
    {"Norvane Card A Plus", "A-210"}, {"Norvane Card C", "C-300"},      {"Norvane Card C2", "C-310"},
    {"Norvane Card C3", "C-320"},     {"Vexor Token C3", "C-320T"},     {"Norvane Card I", "I-400"},
    {"Norvane Card S", "S-500"},      {"Vexor Token V", "V-600"},       {"Vexor Touch Token V", "V-610"},
    {"Norvane Classic Card", "CL-1"}, {"Norvane Card", "STD"},
};
static_assert(std::size(kProductTexts) == valueOf(Product::Default) + 1);

// The readers of the maker's tokens, which hold the chip of the C3 cards.
constexpr std::string_view kTokenReaderPrefixes[] = {"Vexor Token", "Quillon Vexor"};

constexpr std::string_view kDroppedWords[] = {"Quillon", "Vexor", "Norvane"};
constexpr size_t kMaxModelWords = 10;
constexpr size_t kMaxModelWordSize = 15;
constexpr size_t kModelRoom = 16;

constexpr uint8_t kRevisionLetterBase = 0x40;

// Set by the last model text that was made, and read by the manufacturer's.
constinit std::atomic<bool> vexorFamily = false;

bool isTokenReader(const NrvContext& ctx) {
    return std::ranges::any_of(kTokenReaderPrefixes, [&](std::string_view prefix) {
        const std::string_view name = ctx.slot.name.view();
        return name.size() >= prefix.size() && equalsIgnoreCase(name.substr(0, prefix.size()), prefix);
    });
}

bool isOlderCard(NrvContext& ctx) {
    uint32_t older = 0;
    if (vxCacheGetU32(ctx.publicCache, kOlderCardEntry, older) == VXR_OK) return older != 0;
    older = nrv_isBrannicAtr({ctx.slot.atr.data(), ctx.slot.atr.size()});
    vxCacheSetU32(ctx.publicCache, kOlderCardEntry, older);
    return older != 0;
}

Product chipCProduct(NrvContext& ctx) {
    const ByteArray<13>& id = ctx.facts.identify;
    if (id[3] != '?') return Product::ChipC;
    if (id[5] != 'p') return Product::ChipC2;
    (void)tokenLoadFw(ctx);
    return lowByte(ctx.firmware.version) != 0 || isTokenReader(ctx) ? Product::ChipC3Token : Product::ChipC3;
}

Product productOf(NrvContext& ctx) {
    const NrvCardFacts& facts = ctx.facts;
    if (facts.isNet) {
        if (facts.appVersion.major == 6) return Product::Net6;
        return facts.appVersion.major == 7 ? Product::Net7 : Product::Net;
    }
    if (facts.isVirtual) return Product::Virtual;
    const ByteArray<13>& id = facts.identify;
    switch (id[2]) {
        case '#': return Product::ChipN;
        case 'A': return id[3] == '=' ? Product::ChipAPlus : Product::ChipA;
        case 'C': return chipCProduct(ctx);
        case 'I': return Product::ChipI;
        case 'S': return Product::ChipS;
        case 'V':
            if (id[3] == 'Q') return nrv_hasKeyContainerConfig(ctx) ? Product::ChipVTouch : Product::ChipV;
            break;
        default: break;
    }
    return isOlderCard(ctx) ? Product::Older : Product::Default;
}

// The names come from the card's configuration data, without which a card is not shown by name.
bool hasConfigData(NrvContext& ctx) {
    if (ctx.facts.isNet) return true;
    Buffer file;
    return nrv_readConfigFile(ctx, "nrvProductIdCfg", kFileConfigData, file) == VXR_OK;
}

void putText(PkcsAttr& attr, std::string_view text) {
    // The attribute takes the terminating zero too.
    attrPutValue(attr, {reinterpret_cast<const uint8_t*>(text.data()), text.size() + 1});
}

char revisionLetter(uint8_t revision) {
    return static_cast<char>(revision + kRevisionLetterBase);
}

// Leaves out the words that name the maker, as far as the rest fits.
TokenText shortModelName(std::string_view name) {
    FixedString<kModelRoom> model;
    size_t words = 0;
    std::string_view rest = name;
    while (words < kMaxModelWords) {
        const std::string_view word = strTokR(rest, " ");
        if (word.empty()) break;
        ++words;
        if (word.size() > kMaxModelWordSize) continue;
        if (std::ranges::any_of(kDroppedWords,
                                [&](std::string_view dropped) { return equalsIgnoreCase(word, dropped); })) {
            continue;
        }
        if (model.size() + word.size() + 1 >= kModelRoom) break;
        (void)model.append(word);
        (void)model.append(" ");
    }
    TokenText text;
    (void)text.assign(model.view());
    return text;
}

}  // namespace

void nrv_getProductNameAttr(NrvContext& ctx, PkcsAttr& attr) {
    const LogScope log(kModule, __func__);
    if (!hasConfigData(ctx)) return;
    putText(attr, kProductTexts[valueOf(productOf(ctx))].name);
}

void nrv_getBuildLabelAttr(NrvContext& ctx, PkcsAttr& attr) {
    const LogScope log(kModule, __func__);
    if (!hasConfigData(ctx)) return;
    putText(attr, kProductTexts[valueOf(productOf(ctx))].buildLabel);
}

void nrv_getFirmwareLabelAttr(NrvContext& ctx, PkcsAttr& attr) {
    const LogScope log(kModule, __func__);
    const NrvCardFacts& facts = ctx.facts;
    const AppletVersion& version = facts.appVersion;
    FixedString<256> label;
    if (facts.isNet) {
        if (const VxResult result = nrvnet_getVersion(ctx); result != VXR_OK) {
            attrSetError(attr, result);
            return;
        }
        (void)strPrintf(label, "Norvane .Net  %d.%d.%d.%d", version.major, version.minor, version.build,
                        version.revision);
    } else {
        (void)strPrintf(label, facts.isVirtual ? "Norvane Virtual %d.%d.%d.%c" : "Norvane Java Applet %d.%d.%d.%c",
                        version.major, version.minor, version.build, revisionLetter(version.revision));
    }
    putText(attr, label.view());
}

void nrv_getCardTypeAttr(NrvContext& ctx, PkcsAttr& attr) {
    attrPutULong(attr, valueOf(ctx.facts.isNet ? TokenKind::Net : TokenKind::FileSystem));
}

uint16_t nrv_getHardwareVersion(NrvContext& ctx) {
    if (!nrv_usesAppletNames()) return cardGetTokenHW(ctx);
    KeyContainerConfig config;
    if (nrv_getKeyContainerConfig(ctx, config) != VXR_OK) return 0;
    return static_cast<uint16_t>((config.signature != 0 ? 1 : 0) + (config.exchange != 0 ? 2 : 0));
}

uint16_t nrv_getFirmwareVersion(NrvContext& ctx) {
    if (!nrv_usesAppletNames()) return cardGetTokenFW(ctx);
    const AppletVersion& version = ctx.facts.appVersion;
    const auto first = static_cast<uint8_t>(version.major << 4 | (version.minor & 0x0F));
    const auto second = static_cast<uint8_t>(version.build << 4 | (version.revision & 0x0F));
    return makeWord(second, first);
}

TokenText nrv_getModel(NrvContext& ctx) {
    const LogScope log(kModule, __func__);
    if (ctx.facts.isVirtual) return "Norvane Virtual";
    if (!nrv_usesAppletNames()) return "Norvane MD";

    TokenText name = "Norvane MD";
    PkcsAttr product = attrInit(VXCKA_PRODUCT_NAME);
    nrv_getProductNameAttr(ctx, product);
    if (product.answered && product.error == VXR_OK) {
        name.clear();
        name.appendCut(textUpToNul(product.value.view()));
    }
    vexorFamily = strStrI(name.view(), "Vexor") != nullptr;
    return shortModelName(name.view());
}

TokenText nrv_getManufacturer(NrvContext& /*ctx*/) {
    if (!nrv_usesAppletNames()) return "Halvard";
    if (vexorFamily) return "Quillon Vexor";
    return "Quillon Norvane";
}
