// The bytes of a trace file, as docs/trace-format.md describes them.
#pragma once

#include "TOOL/base/byte_writer.h"

enum class TraceRecord : uint8_t { Control, String, PrefixedString, Call, Message, Leave };

// The ids of control records.
enum class TraceControl : uint8_t { Checkpoint = 1, Header, KeyHeader };

enum class TraceItem : uint8_t {
    Empty = 0,
    Decimal = 1,
    Hex = 3,
    StructBegin = 6,
    StructEnd = 7,
    Text = 8,
    Bytes = 9,
    WideText = 10,
    Words = 11,
    SecretText = 13,
    SecretBytes = 14,
};

inline constexpr uint32_t kTraceMagic = 0x72387106;
inline constexpr size_t kTraceHeaderSize = 24;
inline constexpr size_t kMaxTraceStrings = 65534;
inline constexpr uint16_t kTraceUnknownFunction = 0xFFFF;  // its name was defined in an earlier session

// Longer values are cut to this: whole words, which fit a 16-bit length even with the counter of a secret in front.
inline constexpr size_t kMaxTraceValueSize = 0xFFF8;

// What comes before the payload of a record, or the value of an item.
class TraceHead {
public:
    static TraceHead ofRecord(TraceRecord kind, uint16_t id, uint32_t a, uint32_t b);
    static TraceHead ofItem(TraceItem type, uint16_t nameId, uint16_t size);

    ByteView view() const { return ByteView(bytes_).first(size_); }

private:
    static constexpr size_t kLongest = 11;

    ByteArray<kLongest> bytes_{};
    size_t size_ = 0;
};

// How many of a number's little-endian bytes are written: 0, 1, 2 or 4.
size_t traceUnsignedSize(uint32_t value);
size_t traceSignedSize(int32_t value);
