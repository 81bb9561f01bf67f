// The features of PC/SC part 10, by control code and by pseudo-APDU.
#include <windows.h>

#include "base/tlv.h"
#include "reader/desk.h"

namespace sim {
namespace {

constexpr uint32_t kListFeatures = 0x313520;
constexpr uint32_t kFeatureCodes = 0x313600;  // plus four times the feature

constexpr uint8_t kVerifyPin = 0x06;
constexpr uint8_t kModifyPin = 0x07;
constexpr uint8_t kGetProperties = 0x12;

constexpr Tag kMinPinSize = 0x06;
constexpr Tag kMaxPinSize = 0x07;
constexpr Tag kFirmware = 0x08;
constexpr Tag kPseudoApduSupport = 0x09;
constexpr Tag kVendor = 0x0B;
constexpr Tag kProduct = 0x0C;

constexpr uint8_t kReaderClass = 0xFF;
constexpr uint8_t kSigningClass = 0xD0;
constexpr uint8_t kFeatureInstruction = 0xC2;
constexpr uint8_t kFeatureP1 = 0x01;

uint32_t codeOf(uint8_t feature) {
    return kFeatureCodes + 4 * feature;
}

Bytes featuresOf(const ReaderOptions& options) {
    if (options.kind == ReaderKind::Plain) return {kGetProperties};
    if (!options.canModifyPin) return {kVerifyPin, kGetProperties};
    return {kVerifyPin, kModifyPin, kGetProperties};
}

Bytes propertiesOf(const ReaderOptions& options) {
    Bytes list;
    if (options.minPinSize != 0) append(list, tlv(kMinPinSize, {options.minPinSize}));
    if (options.maxPinSize != 0) append(list, tlv(kMaxPinSize, {options.maxPinSize}));
    const Bytes firmware = bytesOf(options.firmware);
    return join({list, Bytes{kFirmware, static_cast<uint8_t>(firmware.size())}, firmware,
                 tlv(kPseudoApduSupport, {options.kind == ReaderKind::Signing}),
                 tlv(kVendor, littleEndian(options.vendorId, 2)), tlv(kProduct, littleEndian(options.productId, 2))});
}

Bytes runFeature(Desk& desk, uint8_t feature, ByteView input) {
    if (feature == kGetProperties) return propertiesOf(desk.options);
    return bigEndian(feature == kVerifyPin ? verifyOnPad(desk, input) : modifyOnPad(desk, input), 2);
}

Bytes runFeatureApdu(Desk& desk, const Apdu& apdu) {
    require(apdu.ins == kFeatureInstruction, sw::kUnknownInstruction, "unknown instruction");
    const Bytes features = featuresOf(desk.options);
    require(apdu.p1 == kFeatureP1 && (apdu.p2 == 0 || std::ranges::count(features, apdu.p2) != 0), sw::kWrongParameters,
            "no such feature");
    return apdu.p2 == 0 ? features : runFeature(desk, apdu.p2, apdu.data);
}

}  // namespace

Bytes runControl(Desk& desk, uint32_t code, ByteView input) {
    const ReaderOptions& options = desk.options;
    if (options.token) {
        if (const std::optional<Bytes> answer = runTokenControl(*options.token, code, input)) return *answer;
    }
    if (options.kind == ReaderKind::Bare || options.kind == ReaderKind::Signing) throw PcscError(ERROR_NOT_SUPPORTED);
    Bytes list;
    for (uint8_t feature : featuresOf(options)) {
        if (code == codeOf(feature)) return runFeature(desk, feature, input);
        append(list, tlv(feature, bigEndian(codeOf(feature), 4)));
    }
    if (code != kListFeatures) throw PcscError(ERROR_NOT_SUPPORTED);
    return list;
}

std::optional<Response> runPseudoApdu(Desk& desk, ByteView command) {
    if (command.empty()) return std::nullopt;
    const std::optional<uint16_t>& answer = desk.options.answerToSigningCommands;
    if (desk.options.kind != ReaderKind::Signing) {
        if (command[0] != kSigningClass || !answer) return std::nullopt;
        return Response({}, *answer);
    }
    try {
        if (command[0] == kReaderClass) return runFeatureApdu(desk, parseApdu(command));
        if (command[0] == kSigningClass) return runSigningCommand(desk, parseApdu(command));
        return std::nullopt;
    } catch (const Refusal& refusal) {
        return refusal;
    }
}

}  // namespace sim
