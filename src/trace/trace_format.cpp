#include "trace/trace_format.h"

#include "TOOL/base/flags.h"

namespace {

constexpr uint8_t kOneLengthByte = 14;
constexpr uint8_t kTwoLengthBytes = 15;

size_t sizeCode(uint32_t value) {
    return std::min<size_t>(traceUnsignedSize(value), 3);
}

ByteView shortened(const uint32_t& value) {
    return bytesOf(value).first(traceUnsignedSize(value));
}

}  // namespace

TraceHead TraceHead::ofRecord(TraceRecord kind, uint16_t id, uint32_t a, uint32_t b) {
    TraceHead head;
    ByteWriter out(head.bytes_);
    out.u8(lowByte(valueOf(kind) << 4 | sizeCode(a) << 2 | sizeCode(b))).le16(id);
    head.size_ = out.bytes(shortened(a)).bytes(shortened(b)).size();
    return head;
}

TraceHead TraceHead::ofItem(TraceItem type, uint16_t nameId, uint16_t size) {
    const uint8_t lengthCode = size > UINT8_MAX ? kTwoLengthBytes : std::min(lowByte(size), kOneLengthByte);
    TraceHead head;
    ByteWriter out(head.bytes_);
    out.u8(lowByte(valueOf(type) << 4 | lengthCode)).le16(nameId);
    if (lengthCode == kOneLengthByte) out.u8(lowByte(size));
    if (lengthCode == kTwoLengthBytes) out.le16(size);
    head.size_ = out.size();
    return head;
}

size_t traceUnsignedSize(uint32_t value) {
    if (value == 0) return 0;
    if (value <= UINT8_MAX) return sizeof(uint8_t);
    return value <= UINT16_MAX ? sizeof(uint16_t) : sizeof(uint32_t);
}

// The two lowest values of each width take the next one.
size_t traceSignedSize(int32_t value) {
    if (value == 0) return 0;
    if (value > -INT8_MAX && value <= INT8_MAX) return sizeof(int8_t);
    return value > -INT16_MAX && value <= INT16_MAX ? sizeof(int16_t) : sizeof(int32_t);
}
