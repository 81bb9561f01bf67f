// The control codes through which a USB token tells about its hardware.
#include <windows.h>

#include "base/tlv.h"
#include "reader/desk.h"

namespace sim {
namespace {

constexpr uint32_t kVendorControl = 0x9C41264C;
constexpr uint32_t kConfigurationControl = 0x3136B0;
constexpr uint16_t kConfigurationRequest = 0x0123;

constexpr uint32_t kRunCommand = 1;
constexpr uint32_t kGetFirmware = 2;

constexpr uint8_t kVendorRequest = 0xC0;
constexpr uint8_t kGetBuild = 0xA0;
constexpr uint8_t kGetConfiguration = 0xAC;
constexpr size_t kBuildOffset = 11;

// The answer has the length that was asked for, and ends in a status byte of 0.
Bytes runCommand(const TokenHardware& token, Cursor& in) {
    const uint8_t type = in.byte();
    const uint8_t instruction = in.byte();
    const uint32_t value = fromLittleEndian(in.take(2));
    const uint32_t index = fromLittleEndian(in.take(2));
    const uint32_t size = fromLittleEndian(in.take(2));
    in.expectEnd();
    require(type == kVendorRequest && value == 0 && size > 0, sw::kWrongData, "not a vendor command");
    require(instruction == kGetBuild || instruction == kGetConfiguration, sw::kWrongData, "unknown command");
    Bytes answer = index == 0 ? bigEndian(token.configuration.size(), 2) : token.configuration;
    if (instruction == kGetBuild) answer = join({Bytes(kBuildOffset), bigEndian(token.build, 4)});
    return padded(padded(answer, size - 1), size);
}

Bytes runVendorControl(const TokenHardware& token, Cursor in) {
    const uint32_t operation = fromLittleEndian(in.take(4));
    if (operation == kRunCommand) return runCommand(token, in);
    require(operation == kGetFirmware, sw::kWrongData, "unknown operation");
    return join({littleEndian(token.productId, 2), littleEndian(token.version, 2), Bytes(4)});
}

}  // namespace

std::optional<Bytes> runTokenControl(const TokenHardware& token, uint32_t code, ByteView input) {
    try {
        if (code == kVendorControl) return runVendorControl(token, Cursor(input));
        if (code != kConfigurationControl) return std::nullopt;
        require(
            equal(input, littleEndian(kConfigurationRequest, 2)) || equal(input, bigEndian(kConfigurationRequest, 2)),
            sw::kWrongData, "unknown request");
        return token.configuration;
    } catch (const Refusal&) {
        throw PcscError(ERROR_INVALID_PARAMETER);
    }
}

}  // namespace sim
