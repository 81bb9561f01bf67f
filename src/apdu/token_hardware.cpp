#include "apdu/token_hardware.h"

#include <charconv>

#include "TOOL/base/big_endian.h"
#include "TOOL/base/errors.h"
#include "TOOL/base/strings.h"
#include "apdu/cfg_block_log.h"
#include "apdu/reader_features.h"
#include "windows/winscard_api.h"

namespace {

constexpr const char* kModule = "CardToken";

constexpr const char* kFirmwareEntry = "fw";
constexpr const char* kBuildEntry = "fwBuild";
constexpr const char* kCfgBlockEntry = "cfgBlock";

constexpr uint32_t kVendorControlCode = 0x9C41264C;
enum class VendorOperation : uint32_t { Command = 1, GetFirmware = 2 };
enum class VendorIns : uint8_t { GetBuild = 0xA0, GetCfgBlock = 0xAC };
constexpr uint8_t kVendorClass = 0xC0;
constexpr size_t kVendorCommandSize = 8;
constexpr size_t kMaxVendorAnswer = 254;
constexpr uint16_t kAskCfgLength = 0;
constexpr uint16_t kAskCfgContent = 1;

constexpr uint32_t kCfgBlockControlCode = 0x3136B0;
constexpr uint16_t kCfgBlockRequest = 0x0123;
constexpr uint8_t kCfgHwVersion = 3;

constexpr size_t kBuildAnswerSize = 24;
constexpr size_t kBuildOffset = 11;
constexpr uint32_t kNoBuild = 0x12345678;

constexpr uint16_t kSeries6 = 0x0600;
constexpr uint16_t kSeries7 = 0x0700;
constexpr uint8_t kFirstVersionWithCfgBlock = 2;

// The firmware text of a token that appears as a reader, and where it has its numbers.
constexpr std::string_view kTokenFirmwarePrefix = "HalP53-";
constexpr size_t kTextMajorOffset = 15;
constexpr size_t kTextMinorOffset = 18;
constexpr size_t kTextBuildOffset = 21;

// As the vendor control gives it and the cache keeps it.
using FirmwareRecord = ByteArray<8>;

TokenFirmware decodeFirmware(const FirmwareRecord& record) {
    TokenFirmware firmware;
    ByteReader in(record);
    return in.le16(firmware.productId) && in.le16(firmware.version) && in.le32(firmware.extra) ? firmware
                                                                                               : TokenFirmware{};
}

VxResult tokenCacheGetFw(CardLink& link) {
    FirmwareRecord record{};
    VX_TRY(vxCacheGetExact(link.publicCache, kFirmwareEntry, record));
    link.firmware = decodeFirmware(record);
    return VXR_OK;
}

void tokenCacheSetFw(CardLink& link) {
    FirmwareRecord record{};
    ByteWriter(record).le16(link.firmware.productId).le16(link.firmware.version).le32(link.firmware.extra);
    vxCacheSet(link.publicCache, kFirmwareEntry, record);
}

bool hasControl(const CardLink& link) {
    return link.driver != nullptr && link.driver->control != nullptr;
}

// Fills all of `answer`.
VxResult tokenVendorControl(CardLink& link, VendorOperation operation, ByteView data, MutableBytes answer) {
    if (!hasControl(link)) return CKR_FUNCTION_FAILED;
    ByteArray<sizeof operation + kVendorCommandSize> room{};
    const ByteView request = ByteWriter(room).le32(valueOf(operation)).bytes(data).written();
    size_t received = 0;
    VX_TRY(link.driver->control(link.slot, kVendorControlCode, request, answer, received));
    return received == answer.size() ? VXR_OK : CKR_DEVICE_ERROR;
}

// The token follows its answer with a status byte.
VxResult tokenVendorApdu(CardLink& link, VendorIns ins, uint16_t parameter, MutableBytes answer) {
    if (answer.size() > kMaxVendorAnswer) return CKR_FUNCTION_FAILED;
    ByteArray<kMaxVendorAnswer + 1> room{};
    const MutableBytes withStatus = MutableBytes(room).first(answer.size() + 1);
    ByteArray<kVendorCommandSize> command{};
    ByteWriter out(command);
    out.u8(kVendorClass).u8(valueOf(ins)).fill(0, 2).le16(parameter).le16(static_cast<uint16_t>(withStatus.size()));

    VX_TRY(tokenVendorControl(link, VendorOperation::Command, command, withStatus));
    return withStatus.back() == 0 && copyBytes(answer, withStatus.first(answer.size())) ? VXR_OK : CKR_DEVICE_ERROR;
}

// Tells whether this was such a failure.
bool reconnectAfterLostData(CardLink& link, VxResult result) {
    const bool dataLost =
        result == VXR_COMM_ERROR && getThreadLastError() == static_cast<uint32_t>(SCARD_E_COMM_DATA_LOST);
    if (!dataLost || link.driver != &kPcscDriver) return false;
    logMessage("SCARD_E_COMM_DATA_LOST received. Reconnecting");
    link.driver->reset(link.slot);
    return true;
}

// 0 when the text has no number there.
uint32_t decimalAt(std::string_view text, size_t offset) {
    uint32_t number = 0;
    if (offset < text.size()) std::from_chars(&text[offset], text.data() + text.size(), number);
    return number;
}

VxResult tokenLoadLegacyVersion(CardLink& link) {
    FirmwareRecord record{};
    VX_TRY(tokenVendorControl(link, VendorOperation::GetFirmware, {}, record));
    link.firmware = decodeFirmware(record);
    return VXR_OK;
}

VxResult tokenLoadReaderConfigVersion(CardLink& link, uint32_t& build) {
    if (!hasControl(link)) return CKR_FUNCTION_FAILED;
    ReaderConfig cfg;
    VxResult result = getReaderConfigOnly(link, cfg);
    if (reconnectAfterLostData(link, result)) result = getReaderConfigOnly(link, cfg);
    VX_TRY(result);

    const std::string_view text = cfg.firmwareID;
    if (text.starts_with(kTokenFirmwarePrefix)) {
        link.firmware.version =
            makeWord(lowByte(decimalAt(text, kTextMinorOffset)), lowByte(decimalAt(text, kTextMajorOffset)));
        build = decimalAt(text, kTextBuildOffset);
    }
    // A reader without a pin pad gives its configuration only the first time: what was learnt then must stay.
    if (cfg.productID != 0) link.firmware.productId = cfg.productID;
    return VXR_OK;
}

VxResult readBuild(CardLink& link, uint32_t& build) {
    ByteArray<kBuildAnswerSize> answer{};
    const VxResult byVendor = tokenVendorApdu(link, VendorIns::GetBuild, 0, answer);
    if (byVendor != VXR_OK) {
        const VxResult byReader = tokenLoadReaderConfigVersion(link, build);
        return isTransportFailure(byVendor) ? byVendor : byReader;
    }
    build = beToU32(ByteView(answer).subspan(kBuildOffset, sizeof build));
    if (build == kNoBuild) build = 0;
    return VXR_OK;
}

VxResult readCfgBlockVendor(CardLink& link, Buffer& block) {
    ByteArray<2> length{};
    VX_TRY(tokenVendorApdu(link, VendorIns::GetCfgBlock, kAskCfgLength, length));
    if (beToU32(length) > kMaxCfgBlockSize) return VXR_GENERAL;
    VX_TRY(block.resize(beToU32(length)));
    return tokenVendorApdu(link, VendorIns::GetCfgBlock, kAskCfgContent, block);
}

// A model without a reader has a block of zeros, and says "not found" the first time.
VxResult loadCfgBlock(CardLink& link, Buffer& block) {
    VxResult result = vxCacheGet(link.publicCache, kCfgBlockEntry, block);
    if (result == VXR_OK && block.size() <= kMaxCfgBlockSize) return VXR_OK;

    block.clear();
    VX_TRY(block.resize(kMaxCfgBlockSize));
    if (link.descriptor != nullptr && link.descriptor->getCfgBlock != nullptr) {
        result = link.descriptor->getCfgBlock(link, block);
        VX_TRY(result);
    }
    vxCacheSet(link.publicCache, kCfgBlockEntry, block);
    return result;
}

// The oldest tokens pack four numbers into their version word, of 3, 5, 5 and 3 bits from the lowest.
constexpr std::array<int, 4> legacyVersionFields(uint16_t version) {
    return {version & 0x07, version >> 3 & 0x1F, version >> 8 & 0x1F, version >> 13};
}

}  // namespace

VxResult tokenLoadFw(CardLink& link) {
    if (link.firmwareLoaded) return VXR_OK;
    if (tokenCacheGetFw(link) != VXR_OK) {
        link.firmware = {};
        uint32_t build = 0;
        const VxResult result = tokenGetDeviceKind(link) == TokenKind::Legacy
                                    ? tokenLoadLegacyVersion(link)
                                    : tokenLoadReaderConfigVersion(link, build);
        // Any other failure comes from a reader that is no token, and the empty record says so.
        if (isTransportFailure(result)) return result;
        tokenCacheSetFw(link);
    }
    link.firmwareLoaded = true;
    return VXR_OK;
}

TokenVersion tokenVersionFlags(CardLink& link) {
    tokenLoadFw(link);
    const uint16_t product = link.firmware.productId;
    const bool early = lowByte(link.firmware.version) < kFirstVersionWithCfgBlock;
    if (product == 0) return TokenVersion::Unknown;
    if (product < kSeries6) return TokenVersion::Legacy;
    if (product == kSeries6 && early) return TokenVersion::EarlySeries6;
    if (product < kSeries7) return TokenVersion::HasCfgBlock;
    return TokenVersion::Series7 |
           (product == kSeries7 && early ? TokenVersion::EarlySeries7 : TokenVersion::HasCfgBlock);
}

VxResult tokenGetCfgBlockVendor(CardLink& link, Buffer& block) {
    LogScope log(kModule, __func__);
    block.clear();
    VX_TRY(log, tokenLoadFw(link));
    if (!has(tokenVersionFlags(link), TokenVersion::HasCfgBlock)) return log.leave(CKR_FUNCTION_FAILED);

    if (const VxResult result = readCfgBlockVendor(link, block); result != VXR_OK) {
        block.clear();
        return log.leave(result == VXR_GENERAL || isTransportFailure(result) ? result : VXR_OK);
    }
    logCfgBlock(log, block);
    return log.leave(VXR_OK);
}

VxResult tokenGetCfgBlockIoctl(CardLink& link, Buffer& block) {
    LogScope log(kModule, __func__);
    block.clear();
    if (!hasControl(link)) return log.leave(CKR_FUNCTION_FAILED);

    ByteArray<kMaxCfgBlockSize> answer{};
    size_t received = 0;
    const VxResult result =
        link.driver->control(link.slot, kCfgBlockControlCode, bytesOf(kCfgBlockRequest), answer, received);
    reconnectAfterLostData(link, result);
    VX_TRY(log, result);
    VX_TRY(log, block.assign(atMost(answer, received)));
    logCfgBlock(log, block);
    return log.leave(VXR_OK);
}

VxResult tokenGetCfgTag(CardLink& link, uint8_t tag, Buffer& value) {
    Buffer block;
    VX_TRY(loadCfgBlock(link, block));
    ByteView found = block;
    if (tag != kCfgWholeBlock && !tlvFindByte(block, tag, found)) return VXR_NOT_FOUND;
    return value.assign(found);
}

Buffer tokenGetReaderConfigBytes(CardLink& link) {
    const TokenKind kind = tokenGetDeviceKind(link);
    Buffer block;
    if (has(tokenVersionFlags(link), TokenVersion::HasCfgBlock) || kind == TokenKind::Classic ||
        kind == TokenKind::FileSystem) {
        tokenGetCfgTag(link, kCfgWholeBlock, block);
    }
    return block;
}

uint32_t tokenGetFwBuild(CardLink& link) {
    uint32_t build = 0;
    if (vxCacheGetU32(link.publicCache, kBuildEntry, build) == VXR_OK) return build;
    if (!isTransportFailure(readBuild(link, build))) vxCacheSetU32(link.publicCache, kBuildEntry, build);
    return build;
}

ByteArray<4> tokenGetHwVersion(CardLink& link) {
    ByteArray<4> version{};
    Buffer value;
    return tokenGetCfgTag(link, kCfgHwVersion, value) == VXR_OK && copyBytes(version, value) ? version : ByteArray<4>{};
}

uint16_t cardGetTokenFW(CardLink& link) {
    const LogScope log(kModule, __func__);
    const TokenVersion flags = tokenVersionFlags(link);
    if (has(flags, TokenVersion::Unknown)) return 0;
    if (has(flags, TokenVersion::Legacy)) return makeWord(lowByte(legacyVersionFields(link.firmware.version)[3]), 0);
    return link.firmware.version;
}

uint16_t cardGetTokenHW(CardLink& link) {
    const LogScope log(kModule, __func__);
    const ByteArray<4> version = tokenGetHwVersion(link);
    return makeWord(version[1], version[0]);
}

TokenProductName tokenGetProductName(CardLink& link) {
    const TokenVersion flags = tokenVersionFlags(link);
    const uint16_t product = link.firmware.productId;
    const uint8_t major = lowByte(link.firmware.version);
    const uint8_t minor = highByte(link.firmware.version);

    TokenProductName name = "N/A";  // has room for the longest of these
    if (has(flags, TokenVersion::HasCfgBlock)) {
        const ByteArray<4> hw = tokenGetHwVersion(link);
        (void)strPrintf(name, "Token %d.%d.%d.%d %d.%d.%d", hw[0], hw[1], hw[2], hw[3], major, minor,
                        static_cast<int>(tokenGetFwBuild(link)));
    } else if (has(flags, TokenVersion::EarlySeries6)) {
        (void)strPrintf(name, "Token P%04x F%d.%d", product, major, minor);
    } else if (has(flags, TokenVersion::EarlySeries7)) {
        (void)strPrintf(name, "Token P%04x F%d.%d.%d", product, major, minor, static_cast<int>(tokenGetFwBuild(link)));
    } else if (tokenGetDeviceKind(link) == TokenKind::Classic) {
        name = "Vexor Classic";
    } else if (!has(flags, TokenVersion::Unknown)) {
        const auto fields = legacyVersionFields(link.firmware.version);
        (void)strPrintf(name, "Token P%04x F%d.%d.%d.%d", product, fields[0], fields[1], fields[2], fields[3]);
    }
    return name;
}
