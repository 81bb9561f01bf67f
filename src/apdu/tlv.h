// Tag-length-value records as cards and readers send them.
#pragma once

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"
#include "TOOL/base/result.h"

// How a length is written.
enum class TlvForm : uint8_t {
    Simple,  // one byte below 255, else FF hi lo
    Ber,     // one byte below 128, else 81 xx or 82 hi lo
};

// One byte, or two when the low five bits of the first are all set.
using TlvTag = uint16_t;

struct Tlv {
    TlvTag tag = 0;
    ByteView value;
};

inline constexpr size_t kMaxTlvLength = 0xFFFF;
inline constexpr size_t kMaxTlvLengthSize = 3;

// The size of the length field, for lengths up to kMaxTlvLength.
size_t tlvLengthSize(TlvForm form, size_t length);

// False, with nothing written, for a length above kMaxTlvLength.
[[nodiscard]] bool tlvWriteLength(ByteWriter& out, TlvForm form, size_t length);

// A long form with nothing behind it is refused.
[[nodiscard]] bool tlvParseLength(ByteReader& in, TlvForm form, size_t& length);

// Reads the next BER record. A failed read consumes nothing.
[[nodiscard]] bool tlvNext(ByteReader& in, Tlv& record);

// The value of the first BER record with this tag; VXR_NOT_FOUND when the records end or break off before it.
VxResult tlvFind(ByteView records, TlvTag tag, ByteView& value);

// The same within `outer`, which must be exactly one record of any tag (else VXR_BAD_ARGUMENT).
VxResult tlvFindInside(ByteView outer, TlvTag tag, ByteView& value);

// Find, then copy. `length` becomes the value's length also when that does not fit (CKR_BUFFER_TOO_SMALL).
VxResult tlvGetValue(ByteView records, TlvTag tag, MutableBytes out, size_t& length);
VxResult tlvGetValueInside(ByteView outer, TlvTag tag, MutableBytes out, size_t& length);

// Searches records of one tag byte, one length byte and the value.
[[nodiscard]] bool tlvFindByte(ByteView records, uint8_t tag, ByteView& value);
