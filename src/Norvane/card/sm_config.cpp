#include "Norvane/card/sm_config.h"

#include "Norvane/card/config_files.h"
#include "Norvane/fs/access.h"
#include "Norvane/link/card_trust.h"
#include "Norvane/link/stored_keys.h"
#include "PROPERTY/settings.h"
#include "apdu/reader_features.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Config";
constexpr const char* kFullSmEntry = "isFullSM";

enum class MutualAuthSetting : uint32_t { Aes = 0, Ecc = 2 };

// The one pin-pad model whose firmware garbles wrapped commands.
constexpr uint16_t kNoSmReaderVendor = 0x2A17;
constexpr uint16_t kNoSmReaderProduct = 0x0501;
constexpr std::string_view kNoSmReaderFirmware = "HalCx00-V6.14.";

// The card's own conditions, for ordinary readers and CTL readers.
constexpr uint8_t kCtlConditionsFrom = 0x10;
constexpr uint8_t kOrdinaryConditions = 0x0F;

bool isPinPad(const NrvContext& ctx) {
    return ctx.slot.readerKind == ReaderKind::PinPad || ctx.slot.readerKind == ReaderKind::PinPadSwys;
}

bool readerCarriesSm(NrvContext& ctx) {
    if (!isPinPad(ctx)) return true;
    ReaderConfig cfg;
    if (getReaderConfigOnly(ctx, cfg) != VXR_OK) return true;
    const std::string_view firmware = cfg.firmwareID.view();
    const size_t compared = std::min(firmware.size(), kNoSmReaderFirmware.size());
    const bool garbles = cfg.vendorID == kNoSmReaderVendor && cfg.productID == kNoSmReaderProduct &&
                         firmware.substr(0, compared) == kNoSmReaderFirmware.substr(0, compared);
    return !garbles;
}

const char* sessionKeyName(MaType type) {
    switch (type) {
        case MaType::EccAes128: return "ECC-AES128";
        case MaType::EccAes256: return "ECC-AES256";
        case MaType::Aes: return "AES";
        case MaType::Unknown: break;
    }
    return "";
}

// Whether the card itself asks for secure messaging on every command, by its access conditions.
VxResult cardDemandsFullSm(NrvContext& ctx, bool& demands) {
    SmAccessInfo info;
    VX_TRY(nrv_GetSMACInfo(ctx, info));
    demands = ctx.facts.ctlReader ? info[0] >= kCtlConditionsFrom : (info[0] & kOrdinaryConditions) != 0;
    return VXR_OK;
}

// The length of the stored key set, which is there to be used once it has any.
size_t storedKeysLength() {
    if (const size_t length = nrv_getSMKeysLength(); length != 0) return length;
    Buffer keys;
    return vxPropGetBinary("SMkeys", keys) == VXR_OK ? keys.size() : 0;
}

VxResult nrv_CheckSmPubKeys(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    Buffer point;
    VX_TRY(log, nrv_readCardAuthKey(ctx, point));
    if (nrv_isKeyTrusted(ctx, point.view()) != VXR_OK) return log.fail(VXR_NOT_TRUSTED, "SM ICC key is not trusted");
    return log.leave(VXR_OK);
}

}  // namespace

VxResult nrv_chooseMutualAuthType(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    NrvCardFacts& facts = ctx.facts;
    CardPropertyList list;
    if (nrv_getPropertyEx(ctx, list) == VXR_OK && facts.ctlReader && list.aesOnCtlReader == 1)
        facts.maType = MaType::Aes;

    uint32_t setting = 0;
    if (vxPropCheckNoDefault("MutualAuthType") == VXR_OK && vxPropGetInt("MutualAuthType", setting) == VXR_OK) {
        if (setting == valueOf(MutualAuthSetting::Aes)) facts.maType = MaType::Aes;
        if (setting == valueOf(MutualAuthSetting::Ecc)) {
            facts.maType = facts.appVersion.isModernPlus() ? MaType::EccAes256 : MaType::EccAes128;
        }
    }
    log.message("Mutual authentication",
                {logString("mode", facts.maType != MaType::Aes ? "ECC" : "AES - !!! NOT SUPPORTED !!!")});
    if (facts.maType != MaType::Unknown) {
        log.message("Mutual authentication KDF", {logString("sessionKeyType", sessionKeyName(facts.maType))});
    }
    return log.leave(VXR_OK);
}

VxResult nrv_checkCardKeyTrusted(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    if (storedKeysLength() > 0) return log.leave(nrv_CheckSmPubKeys(ctx));

    Buffer point;
    VX_TRY(log, nrv_readCardAuthKey(ctx, point));
    if (!ctx.facts.keyTrusted && !nrv_isBuiltinTrustedKey(ctx.facts.curveBits, point.view())) {
        return log.fail(VXR_NOT_TRUSTED, "ICC key is not trusted");
    }
    return log.leave(VXR_OK);
}

VxResult nrv_getECCFullSM(NrvContext& ctx) {
    LogScope log(kModule, __func__);
    NrvCardFacts& facts = ctx.facts;
    uint32_t cached = 0;
    if (vxCacheGetU32(ctx.publicCache, kFullSmEntry, cached) == VXR_OK) {
        facts.isFullSM = cached != 0;
        return log.leave(VXR_OK);
    }
    facts.isFullSM = false;
    if (!readerCarriesSm(ctx)) {
        log.message("Reader does not support SM");
        return log.leave(VXR_OK);
    }

    const bool certified = (facts.isFIPS && facts.fipsLevel() == 2) || facts.isCC;
    if (propIsOn("FullSMMode") && facts.appVersion.atLeast(4, 3) && certified) {
        facts.isFullSM = true;
    } else if (const VxResult result = cardDemandsFullSm(ctx, facts.isFullSM); result != VXR_OK) {
        facts.isFullSM = false;
        if (result == VXR_NOT_TRUSTED) return log.leave(VXR_OK);
        // A missing file is no failure there. Any other one is returned and not remembered: taken for "no", it would
        // have every later call speak in plain to a card that demands secure messaging.
        return log.leave(result);
    }
    vxCacheSetU32(ctx.publicCache, kFullSmEntry, facts.isFullSM);
    log.add({logInt("token->nrv.isFullSM", facts.isFullSM)});
    return log.leave(VXR_OK);
}

void nrv_forgetFullSM(NrvContext& ctx) {
    vxCacheClear(ctx.publicCache, kFullSmEntry);
}

size_t nrv_getSmKeyLength(NrvContext& ctx) {
    if (ctx.facts.maType == MaType::Unknown && nrv_getEccMAKeys(ctx) != VXR_OK) return valueOf(MaType::EccAes128);
    switch (ctx.facts.maType) {
        case MaType::EccAes128:
        case MaType::EccAes256: return valueOf(ctx.facts.maType);
        case MaType::Aes:
        case MaType::Unknown: break;
    }
    return 0;
}
