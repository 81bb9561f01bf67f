#include "data/der.h"

#include "TOOL/base/big_endian.h"
#include "TOOL/base/byte_reader.h"

namespace {

constexpr size_t kEndOfContentsSize = 2;

struct Header {
    DerTag tag = DerTag::Any;
    bool indefinite = false;
    size_t length = 0;
};

bool readHeader(ByteReader& in, Header& header) {
    uint8_t tag = 0;
    uint8_t first = 0;
    if (!in.u8(tag) || !in.u8(first)) return false;
    header = {.tag = DerTag{tag}, .indefinite = first == kDerLongLength, .length = first};
    if (first < kDerLongLength) return true;

    ByteView digits;
    const size_t count = first - kDerLongLength;
    if (count > sizeof(uint32_t) || !in.bytes(count, digits)) return false;
    header.length = beToU32(digits);
    return true;
}

// Finds the end-of-contents mark of a value of indefinite length. It counts the nesting instead of recursing, so that
// no input can exhaust the stack.
bool readIndefiniteValue(ByteReader& in, ByteView& value) {
    const ByteView start = in.rest();
    for (size_t depth = 1; depth > 0;) {
        Header header;
        if (in.expect(0)) {
            if (!in.expect(0)) return false;
            --depth;
        } else if (readHeader(in, header) && in.skip(header.length)) {
            if (header.indefinite) ++depth;
        } else {
            return false;
        }
    }
    value = start.first(start.size() - in.remaining() - kEndOfContentsSize);
    return true;
}

}  // namespace

bool derOpen(DerTag tag, DerElement& element, ByteView data) {
    element = {};
    ByteReader in(data);
    Header header;
    if (!readHeader(in, header) || (tag != DerTag::Any && header.tag != tag)) return false;

    ByteView value;
    if (!(header.indefinite ? readIndefiniteValue(in, value) : in.bytes(header.length, value))) return false;
    element = {.tag = header.tag, .whole = data.first(data.size() - in.remaining()), .value = value, .rest = value};
    return true;
}

bool derNext(DerTag tag, DerElement& child, DerElement& parent) {
    if (!derOpen(tag, child, parent.rest)) return false;
    parent.rest = parent.rest.subspan(child.whole.size());
    return true;
}

bool derNextEither(DerTag tag, DerTag otherTag, DerElement& child, DerElement& parent) {
    return derNext(tag, child, parent) || derNext(otherTag, child, parent);
}
