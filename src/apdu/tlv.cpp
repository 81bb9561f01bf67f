#include "apdu/tlv.h"

#include "TOOL/base/big_endian.h"

namespace {

constexpr uint8_t kBerLongForm = 0x80;  // plus the number of bytes that follow
constexpr uint8_t kSimpleLongForm = 0xFF;
constexpr uint8_t kTwoByteTagBits = 0x1F;

bool readTag(ByteReader& in, TlvTag& tag) {
    uint8_t first = 0;
    uint8_t second = 0;
    if (!in.u8(first)) return false;
    const bool hasSecond = (first & kTwoByteTagBits) == kTwoByteTagBits;
    if (hasSecond && !in.u8(second)) return false;
    tag = hasSecond ? makeWord(first, second) : first;
    return true;
}

VxResult copyValue(ByteView value, MutableBytes out, size_t& length) {
    length = value.size();
    return copyBytes(out, value) ? VXR_OK : CKR_BUFFER_TOO_SMALL;
}

}  // namespace

size_t tlvLengthSize(TlvForm form, size_t length) {
    if (length < (form == TlvForm::Ber ? kBerLongForm : kSimpleLongForm)) return 1;
    return form == TlvForm::Ber && length <= UINT8_MAX ? 2 : kMaxTlvLengthSize;
}

bool tlvWriteLength(ByteWriter& out, TlvForm form, size_t length) {
    if (length > kMaxTlvLength) return false;
    const size_t size = tlvLengthSize(form, length);
    if (size > 1) out.u8(form == TlvForm::Ber ? lowByte(kBerLongForm + size - 1) : kSimpleLongForm);
    if (size > 2) out.u8(highByte(length));
    return out.u8(lowByte(length)).ok();
}

bool tlvParseLength(ByteReader& in, TlvForm form, size_t& length) {
    uint8_t first = 0;
    if (!in.u8(first)) return false;
    if (tlvLengthSize(form, first) == 1) {
        length = first;
        return true;
    }

    const size_t count = form == TlvForm::Ber ? size_t{first} - kBerLongForm : sizeof(uint16_t);
    ByteView number;
    if (count == 0 || count > sizeof(uint32_t) || !in.bytes(count, number) || in.empty()) return false;
    length = beToU32(number);
    return true;
}

bool tlvNext(ByteReader& in, Tlv& record) {
    ByteReader ahead = in;
    size_t length = 0;
    if (!readTag(ahead, record.tag) || !tlvParseLength(ahead, TlvForm::Ber, length)) return false;
    if (!ahead.bytes(length, record.value)) return false;
    in = ahead;
    return true;
}

VxResult tlvFind(ByteView records, TlvTag tag, ByteView& value) {
    ByteReader in(records);
    for (Tlv record; tlvNext(in, record);) {
        if (record.tag != tag) continue;
        value = record.value;
        return VXR_OK;
    }
    return VXR_NOT_FOUND;
}

VxResult tlvFindInside(ByteView outer, TlvTag tag, ByteView& value) {
    if (outer.empty()) return VXR_NOT_FOUND;
    ByteReader in(outer);
    Tlv record;
    if (!tlvNext(in, record) || !in.empty()) return VXR_BAD_ARGUMENT;
    return tlvFind(record.value, tag, value);
}

VxResult tlvGetValue(ByteView records, TlvTag tag, MutableBytes out, size_t& length) {
    ByteView value;
    VX_TRY(tlvFind(records, tag, value));
    return copyValue(value, out, length);
}

VxResult tlvGetValueInside(ByteView outer, TlvTag tag, MutableBytes out, size_t& length) {
    ByteView value;
    VX_TRY(tlvFindInside(outer, tag, value));
    return copyValue(value, out, length);
}

bool tlvFindByte(ByteView records, uint8_t tag, ByteView& value) {
    constexpr size_t kShortestRecord = 3;
    ByteReader in(records);
    uint8_t found = 0;
    ByteView content;
    while (in.remaining() >= kShortestRecord && in.u8(found) && in.u8Prefixed(content)) {
        if (found != tag) continue;
        value = content;
        return true;
    }
    return false;
}
