#include "Norvane/card/config_formats.h"

#include "TOOL/base/big_endian.h"
#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"

namespace {

constexpr uint8_t kConfigFormat = 1;
// An entry's tag and the shortest length.
constexpr size_t kSmallestEntry = 5;
constexpr uint8_t kLongLengthBase = 0x80;
constexpr size_t kMaxLengthBytes = 4;

constexpr size_t kKeyContainerConfigSize = 3;

// A BER length: one byte below 0x80, or 0x81 to 0x84 and that many bytes.
bool readLength(ByteReader& in, size_t& length) {
    uint8_t first = 0;
    if (!in.u8(first)) return false;
    if (first < kLongLengthBase) {
        length = first;
        return true;
    }
    const size_t count = first - kLongLengthBase;
    ByteView digits;
    if (count == 0 || count > kMaxLengthBytes || !in.bytes(count, digits)) return false;
    length = beToU32(digits);
    return true;
}

}  // namespace

VxResult findConfigValue(ByteView file, uint32_t tag, ByteView& value) {
    ByteReader in(file);
    if (!in.expect(kConfigFormat)) return CKR_FUNCTION_FAILED;
    while (in.remaining() >= kSmallestEntry) {
        uint32_t entryTag = 0;
        size_t length = 0;
        ByteView entry;
        if (!in.be32(entryTag) || !readLength(in, length) || !in.bytes(length, entry)) return VXR_NOT_FOUND;
        if (entryTag != tag) continue;
        value = entry;
        return VXR_OK;
    }
    return VXR_NOT_FOUND;
}

bool decodeKeyContainerConfig(ByteView file, KeyContainerConfig& config) {
    if (file.size() != kKeyContainerConfigSize) return false;
    config = {.touchSense = file[0], .signature = file[1], .exchange = file[2]};
    return true;
}

CardPropertyList decodePropertyList(ByteView file) {
    ByteArray<kPropertyListSize> padded{};
    (void)copyBytes(padded, atMost(file, padded.size()));
    ByteReader in(padded);
    CardPropertyList list;
    for (PinPeriod& period : list.periods) (void)(in.be16(period.validityDays) && in.be32(period.value));
    (void)(in.u8(list.aesOnCtlReader) && in.copyTo(list.warningDays) && in.copyTo(list.carried));
    return list;
}

ByteArray<kPropertyListSize> encodePropertyList(const CardPropertyList& list) {
    ByteArray<kPropertyListSize> file{};
    ByteWriter out(file);
    for (const PinPeriod& period : list.periods) out.be16(period.validityDays).be32(period.value);
    out.u8(list.aesOnCtlReader).bytes(list.warningDays).bytes(list.carried);
    return file;
}
