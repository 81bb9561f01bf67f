#include "Norvane/pin/pin_pad_structures.h"

#include "TOOL/base/byte_writer.h"

namespace {

constexpr uint8_t kTimeOutSeconds = 30;
constexpr uint8_t kAsciiByteUnits = 0x82;
constexpr uint8_t kValidateWithOkKey = 0x02;
constexpr uint8_t kLanguageEnglishUs[] = {0x04, 0x09};
constexpr uint8_t kVerifyBlock = 6;
constexpr uint8_t kModifyBlock = 8;

constexpr uint8_t kConfirmNew = 0x01;
constexpr uint8_t kConfirmAndOld = 0x03;

constexpr uint8_t kIsoVerify = 0x20;
constexpr uint8_t kIsoChange = 0x24;
constexpr uint8_t kIsoUnblock = 0x2C;
constexpr uint8_t kClaPlus = 0x80;

// Each PIN has a field of its own; the .NET card's verify field is shorter.
constexpr uint8_t kPinField = 16;
constexpr uint8_t kNetPinField = 8;
constexpr uint8_t kHeaderAndLc = 5;

uint8_t filler(const PinPadTarget& target) {
    return target.isNet || target.isPlus ? 0xFF : 0x00;
}

void writeFormat(ByteWriter& out, uint8_t block) {
    out.u8(kTimeOutSeconds).u8(0).u8(kAsciiByteUnits).u8(block).u8(0);
}

}  // namespace

VxResult ppadBuildVerify(const PinPadTarget& target, uint8_t p1, uint8_t pinReference, PinPadSizes sizes,
                         PinPadStructure& out) {
    const uint8_t field = target.isNet ? kNetPinField : kPinField;
    auto built = PinPadStructure::zeros();
    ByteWriter w(built.bytes());
    writeFormat(w, target.blocksToMaximum ? sizes.maximum : kVerifyBlock);
    w.u8(sizes.maximum).u8(sizes.minimum).u8(kValidateWithOkKey).u8(1).bytes(kLanguageEnglishUs).u8(0);
    w.fill(0, 3).le32(kHeaderAndLc + field);
    w.u8(0).u8(kIsoVerify).u8(p1).u8(pinReference).u8(field).fill(filler(target), field);
    if (!w.ok() || !built.resize(w.size())) return VXR_GENERAL;
    out = built;
    return VXR_OK;
}

VxResult ppadBuildModify(const PinPadTarget& target, bool forUnblock, bool onlyNewPin, uint8_t pinReference,
                         PinPadSizes sizes, PinPadStructure& out) {
    // A plus card takes the old PIN behind a byte that gives its length.
    const bool lengthByte = target.isPlus && !onlyNewPin;
    const uint8_t oldOffset = lengthByte ? 1 : 0;
    const uint8_t newOffset = onlyNewPin ? 0 : static_cast<uint8_t>(oldOffset + kPinField);
    const uint8_t pins = onlyNewPin ? 1 : 2;
    const auto lc = static_cast<uint8_t>(oldOffset + pins * kPinField);
    uint8_t p1 = onlyNewPin ? 0x10 : 0x00;
    if (target.isPlus) p1 = forUnblock && onlyNewPin ? 0x50 : 0x40;

    auto built = PinPadStructure::zeros();
    ByteWriter w(built.bytes());
    writeFormat(w, target.blocksToMaximum ? sizes.maximum : kModifyBlock);
    w.u8(oldOffset).u8(newOffset).u8(sizes.maximum).u8(sizes.minimum);
    w.u8(onlyNewPin ? kConfirmNew : kConfirmAndOld).u8(kValidateWithOkKey).u8(3).bytes(kLanguageEnglishUs);
    if (onlyNewPin) {
        w.u8(1).u8(2).u8(0);
    } else {
        w.u8(0).u8(1).u8(2);
    }
    w.fill(0, 3).le32(kHeaderAndLc + lc);
    w.u8(target.isPlus ? kClaPlus : 0).u8(forUnblock ? kIsoUnblock : kIsoChange).u8(p1).u8(pinReference).u8(lc);
    if (lengthByte) w.u8(kPinField);
    w.fill(filler(target), static_cast<size_t>(pins) * kPinField);
    if (!w.ok() || !built.resize(w.size())) return VXR_GENERAL;
    out = built;
    return VXR_OK;
}
