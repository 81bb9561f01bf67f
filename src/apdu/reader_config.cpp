#include "apdu/reader_config.h"

#include "TOOL/base/hex.h"
#include "TOOL/base/strings.h"

namespace {

enum class Property : uint8_t {
    MinPinSize = 0x06,
    MaxPinSize = 0x07,
    FirmwareId = 0x08,
    PpduSupport = 0x09,
    VendorId = 0x0B,
    ProductId = 0x0C,
};

constexpr uint8_t kPpduOverTransmit = 1;
constexpr uint8_t kPpduOverEscape = 2;

constexpr uint8_t kSwysConfigVersion = 2;
constexpr size_t kSwysElementSize = 2;

// `value` is not empty. An id that is too short is passed over.
void takeProperty(Property tag, ByteView value, ReaderConfig& cfg) {
    switch (tag) {
        case Property::MinPinSize: cfg.bMinPINSize = value[0]; break;
        case Property::MaxPinSize: cfg.bMaxPINSize = value[0]; break;
        case Property::FirmwareId: (void)cfg.firmwareID.assign(textUpToNul(value)); break;
        case Property::PpduSupport:
            cfg.ppduSupportESC = value[0] & kPpduOverEscape;
            cfg.ppduSupportTransmit = value[0] & kPpduOverTransmit;
            break;
        case Property::VendorId: (void)ByteReader(value).le16(cfg.vendorID); break;
        case Property::ProductId: (void)ByteReader(value).le16(cfg.productID); break;
    }
}

bool copySwysValue(ByteView properties, TlvTag tag, MutableBytes out) {
    size_t length = 0;
    return tlvGetValueInside(properties, tag, out, length) == VXR_OK;
}

bool copySwysValueAsHex(ByteView properties, TlvTag tag, MutableBytes out) {
    ByteView value;
    return tlvFindInside(properties, tag, value) == VXR_OK &&
           hexEncode(value, {reinterpret_cast<char*>(out.data()), out.size()}) == VXR_OK;
}

void copySwysElements(ByteView properties, TlvTag tag, std::span<ByteArray<kSwysElementSize + 1>> slots) {
    ByteView value;
    if (tlvFindInside(properties, tag, value) != VXR_OK) return;
    ByteReader in(value);
    for (auto& slot : slots) {
        if (!in.copyTo(MutableBytes(slot).first(kSwysElementSize))) return;
    }
}

}  // namespace

bool ppadReadCapability(ByteReader& in, ReaderCapability& capability) {
    uint8_t feature = 0;
    capability = {};
    if (!in.u8(feature) || !in.u8(capability.length)) return false;
    capability.feature = static_cast<ReaderFeature>(feature);
    return capability.length == sizeof capability.controlCode && in.be32(capability.controlCode);
}

void ppadParseTlvProperties(ByteView properties, ReaderConfig& cfg) {
    ByteReader in(properties);
    uint8_t tag = 0;
    ByteView value;
    while (in.u8(tag) && in.u8Prefixed(value)) {
        if (!value.empty()) takeProperty(static_cast<Property>(tag), value, cfg);
    }
}

ByteArray<kStoredReaderConfigSize> ppadEncodeConfig(const ReaderConfig& cfg) {
    ByteArray<kStoredReaderConfigSize> stored{};
    ByteWriter out(stored);
    out.le32(cfg.verifyPIN_CMD).le32(cfg.modifyPIN_CMD).le32(cfg.ccidESC_CMD).le16(cfg.vendorID).le16(cfg.productID);
    out.le32(cfg.ppduSupportESC).le32(cfg.ppduSupportTransmit).padded(asBytes(cfg.firmwareID), kFirmwareIdSize);
    out.le32(cfg.ppduMode ? 1 : 0).u8(cfg.bMinPINSize).u8(cfg.bMaxPINSize);
    return stored;
}

bool ppadDecodeConfig(ByteView stored, ReaderConfig& cfg) {
    ByteReader in(stored);
    ReaderConfig read;
    ByteView firmware;
    uint32_t ppduMode = 0;
    const bool complete = in.le32(read.verifyPIN_CMD) && in.le32(read.modifyPIN_CMD) && in.le32(read.ccidESC_CMD) &&
                          in.le16(read.vendorID) && in.le16(read.productID) && in.le32(read.ppduSupportESC) &&
                          in.le32(read.ppduSupportTransmit) && in.bytes(kFirmwareIdSize, firmware) &&
                          in.le32(ppduMode) && in.u8(read.bMinPINSize) && in.u8(read.bMaxPINSize);
    if (!complete || !in.empty() || !read.firmwareID.assign(textUpToNul(firmware))) return false;
    read.ppduMode = ppduMode != 0;
    cfg = read;
    return true;
}

SwysConfig swysParseConfig(ByteView properties) {
    SwysConfig config{.valid = 1, .version = kSwysConfigVersion};
    config.serial.fill(' ');
    config.c9.fill(' ');
    copySwysElements(properties, 0xC5, config.c5);
    const bool complete =
        copySwysValue(properties, 0xC1, config.c1) && copySwysValue(properties, 0xC2, mutableBytesOf(config.c2)) &&
        copySwysValue(properties, 0xC3, mutableBytesOf(config.c3)) && copySwysValue(properties, 0xC4, config.c4) &&
        copySwysValue(properties, kTagSwysSerial, config.serial) &&
        copySwysValue(properties, 0xC7, mutableBytesOf(config.c7)) &&
        copySwysValue(properties, 0xC8, mutableBytesOf(config.c8)) && copySwysValueAsHex(properties, 0xC9, config.c9);
    return complete ? config : SwysConfig{};
}
