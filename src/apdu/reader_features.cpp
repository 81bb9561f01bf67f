#include "apdu/reader_features.h"

#include "PROPERTY/settings.h"
#include "TOOL/base/strings.h"
#include "apdu/exchange.h"
#include "apdu/reader_cache.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "READER";
constexpr uint32_t kFeatureRequest = 0x313520;
constexpr size_t kFeatureListLimit = 256;
constexpr size_t kPropertiesLimit = 2000;

constexpr uint8_t kPpduFeatureP1 = 0x01;
constexpr uint8_t kPpduListFeatures = 0x00;

void takeFeature(ReaderFeature feature, uint32_t code, ReaderConfig& cfg) {
    if (feature == ReaderFeature::VerifyPinDirect) cfg.verifyPIN_CMD = code;
    if (feature == ReaderFeature::ModifyPinDirect) cfg.modifyPIN_CMD = code;
    if (feature == ReaderFeature::CcidEscCommand) cfg.ccidESC_CMD = code;
}

// The reader answers these questions itself, so the card's kind has no say in what a refusal means.
VxResult askReader(CardLink& link, Apdu& apdu) {
    return ppduTransmit(link, apdu, false);
}

// A reader may announce its properties and then refuse them: it is a pin pad all the same.
VxResult readPropertiesIOCTL(CardLink& link, uint32_t code, ReaderConfig& cfg) {
    ByteArray<kPropertiesLimit> answer{};
    size_t received = 0;
    const VxResult result = link.driver->control(link.slot, code, {}, answer, received);
    if (result == VXR_OK) ppadParseTlvProperties(atMost(answer, received), cfg);
    return isTransportFailure(result) ? result : VXR_OK;
}

void logConfig(const LogScope& log, const ReaderConfig& cfg) {
    log.message("Feature found",
                {logHex("cfg->verifyPIN_CMD", cfg.verifyPIN_CMD), logHex("cfg->modifyPIN_CMD", cfg.modifyPIN_CMD),
                 logHex("cfg->ccidESC_CMD", cfg.ccidESC_CMD), logHex("cfg->vendorID", cfg.vendorID),
                 logHex("cfg->productID", cfg.productID), logInt("cfg->ppduSupportESC", cfg.ppduSupportESC),
                 logInt("cfg->ppduSupportTransmit", cfg.ppduSupportTransmit),
                 logString("cfg->firmwareID", cfg.firmwareID.view()), logInt("cfg->bMinPINSize", cfg.bMinPINSize),
                 logInt("cfg->bMaxPINSize", cfg.bMaxPINSize)});
}

VxResult readReaderConfigIOCTL(CardLink& link, ReaderConfig& cfg) {
    LogScope log(kModule, __func__);
    if (link.driver->control == nullptr) return log.leave(CKR_FUNCTION_FAILED);
    ByteArray<kFeatureListLimit> list{};
    size_t received = 0;
    VX_TRY(log, link.driver->control(link.slot, kFeatureRequest, {}, list, received));

    ByteReader in(atMost(list, received));
    do {
        ReaderCapability entry;
        if (!ppadReadCapability(in, entry)) {
            return log.fail(CKR_FUNCTION_FAILED, "Incorrect length.ABORT", {logInt("p->length", entry.length)});
        }
        log.message("Reader capabilities", {logHex("p->tag", entry.feature), logInt("p->length", entry.length),
                                            logHex("p->value", entry.controlCode)});
        takeFeature(entry.feature, entry.controlCode, cfg);
        if (entry.feature == ReaderFeature::GetTlvProperties) {
            VX_TRY(log, readPropertiesIOCTL(link, entry.controlCode, cfg));
        }
    } while (!in.empty());
    logConfig(log, cfg);
    return log.leave(VXR_OK);
}

VxResult readReaderConfigPPDU(CardLink& link, ReaderConfig& cfg) {
    LogScope log(kModule, __func__);
    Apdu list(kClaReader, Ins::Envelope, kPpduFeatureP1, kPpduListFeatures, kLeMax);
    VX_TRY(log, askReader(link, list));

    for (const uint8_t number : list.answer()) {
        const auto feature = static_cast<ReaderFeature>(number);
        takeFeature(feature, number, cfg);
        if (feature == ReaderFeature::VerifyPinDirect) cfg.ppduMode = true;
        if (feature == ReaderFeature::GetTlvProperties) {
            Apdu properties(kClaReader, Ins::Envelope, kPpduFeatureP1, number, kLeMax);
            VX_TRY(log, askReader(link, properties));
            ppadParseTlvProperties(properties.answer(), cfg);
        }
    }
    return log.leave(VXR_OK);
}

// A pin pad that is no signing reader refuses the question, with whatever status word it likes (6D00, 6400...): it
// has no such properties, which is an answer. Only a failure on the way to the reader is handed on.
VxResult swysReadProperties(CardLink& link, Buffer& properties) {
    LogScope log(kModule, __func__);
    properties.clear();
    Apdu apdu(kClaSwys, Ins::SwysGetProperties, 0, 0, kLeMax);
    VX_TRY(log, apduExchange(link, apdu));
    if (const VxResult refused = swysStatusToError(apdu.sw, false); refused != VXR_OK) {
        log.message("No signing reader", {logHex("sw", apdu.sw), logHex("result", refused)});
        return log.leave(VXR_OK);
    }
    return log.leave(properties.assign(apdu.answer()));
}

VxResult readFeatures(CardLink& link, ReaderConfig& cfg) {
    // Asked first, because reading a setting overwrites the system error by which callers tell why the reader failed.
    const bool takesPpdu = isSwysReaderName(link);
    const VxResult byControl = readReaderConfigIOCTL(link, cfg);
    if (byControl == VXR_OK || !takesPpdu) return byControl;
    cfg = {};
    const VxResult byPpdu = readReaderConfigPPDU(link, cfg);
    return byPpdu != VXR_OK && isTransportFailure(byControl) ? byControl : byPpdu;
}

// After a failure `info` describes a regular reader.
VxResult probeReader(CardLink& link, ReaderInfo& info) {
    ReaderConfig cfg;
    VX_TRY(readFeatures(link, cfg));
    if (cfg.verifyPIN_CMD != 0) {
        VX_TRY(swysReadProperties(link, info.swysProperties));
        info.kind = info.swysProperties.empty() ? ReaderKind::PinPad : ReaderKind::PinPadSwys;
    }
    info.cfg = cfg;
    return VXR_OK;
}

}  // namespace

VxResult getReaderConfig(CardLink& link, ReaderConfig& cfg, Buffer& swysProperties) {
    LogScope log(kModule, __func__);
    cfg = {};
    swysProperties.clear();
    if (propIsOn("NoPinPad")) {
        link.slot.readerKind = ReaderKind::Regular;
        return log.leave(VXR_OK);
    }
    if (link.driver != &kPcscDriver) return log.fail(VXR_OK, "Not a PCSC slot, return");
    if (link.slot.readerKind == ReaderKind::Regular) return log.fail(VXR_OK, "Slot is regular, return");

    ReaderInfo info;
    VxResult result = ppadReadCache(link, info);
    if (result != VXR_OK) {
        result = probeReader(link, info);
        // Taking an unreachable pin pad for a regular reader would have its PINs typed on the keyboard from then on.
        if (isTransportFailure(result)) return log.leave(result);
        ppadWriteCache(link, info);
    }
    link.slot.readerKind = info.kind;
    cfg = info.cfg.value_or(ReaderConfig{});
    swysProperties = std::move(info.swysProperties);
    return log.leave(result);
}

VxResult getReaderConfigOnly(CardLink& link, ReaderConfig& cfg) {
    Buffer swysProperties;
    return getReaderConfig(link, cfg, swysProperties);
}

SwysConfig swysGetConfig(CardLink& link) {
    const LogScope log(kModule, __func__);
    ReaderConfig cfg;
    Buffer properties;
    return getReaderConfig(link, cfg, properties) == VXR_OK ? swysParseConfig(properties) : SwysConfig{};
}

bool isSwysReaderName(const CardLink& link) {
    PropString names;
    if (vxPropGetStr("SwysReaderName", names) != VXR_OK) return false;
    std::string_view rest = names;
    for (auto prefix = strTokR(rest, ","); !prefix.empty(); prefix = strTokR(rest, ",")) {
        if (equalsIgnoreCase(link.slot.name.view().substr(0, prefix.size()), prefix)) return true;
    }
    return false;
}
