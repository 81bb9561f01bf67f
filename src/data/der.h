// Reading ASN.1. An element is a set of views into the caller's bytes, with a cursor for walking its children.
#pragma once

#include "TOOL/base/bytes.h"

enum class DerTag : uint8_t {
    Any = 0,
    Boolean = 0x01,
    Integer = 0x02,
    BitString = 0x03,
    OctetString = 0x04,
    Oid = 0x06,
    Utf8String = 0x0C,
    NumericString = 0x12,
    PrintableString = 0x13,
    TeletexString = 0x14,
    Ia5String = 0x16,
    UtcTime = 0x17,
    GeneralizedTime = 0x18,
    BmpString = 0x1E,
    Sequence = 0x30,
    Set = 0x31,
    Primitive1 = 0x81,
    Primitive2 = 0x82,
    Primitive3 = 0x83,
    Context0 = 0xA0,
    Context1 = 0xA1,
    Context2 = 0xA2,
    Context3 = 0xA3,
};

// In the first byte of a length: the other bits count the bytes that follow.
inline constexpr uint8_t kDerLongLength = 0x80;

struct DerElement {
    DerTag tag = DerTag::Any;
    ByteView whole;  // with tag and length
    ByteView value;
    ByteView rest;  // the part of the value that derNext has not read yet
};

// Where a walk through a list stands. A new one starts at the first item.
struct DerCursor {
    bool started = false;
    DerElement list;
};

// Reads the element at the front of `data`; more may follow it. An indefinite length is followed to its end-of-contents
// mark, which is no part of the value. On failure the element is empty.
[[nodiscard]] bool derOpen(DerTag tag, DerElement& element, ByteView data);

// Reads the parent's next child. On failure the parent's cursor stays where it was.
[[nodiscard]] bool derNext(DerTag tag, DerElement& child, DerElement& parent);
[[nodiscard]] bool derNextEither(DerTag tag, DerTag otherTag, DerElement& child, DerElement& parent);

constexpr bool derAtEnd(const DerElement& element) {
    return element.rest.empty();
}
