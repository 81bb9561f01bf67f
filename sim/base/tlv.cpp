/*
 * Reads data objects by moving a view along the command's bytes, and builds new ones in buffers of
 * their own. The reads go through Cursor::take, whose check turns an overrun into a refusal, so
 * the code above it needs no bounds tests. Values handed out are views and live no longer than the
 * bytes read.
 */
#include "base/tlv.h"

#include "base/status.h"

namespace sim {
namespace {

constexpr uint8_t kTagContinues = 0x1F;
constexpr uint8_t kLongLength = 0x80;

Tag readTag(Cursor& in) {
    const uint8_t first = in.byte();
    // Five low bits set announce a second byte: DF 29 is read as 0xDF29, while 80 stands alone.
    return (first & kTagContinues) == kTagContinues ? first << 8 | in.byte() : first;
}

Bytes encodeLength(size_t length) {
    if (length < kLongLength) return bigEndian(length, 1);
    // 200 becomes 81 C8 and 300 becomes 82 01 2C; two bytes hold no more than 65535.
    const uint8_t size = length <= UINT8_MAX ? 1 : 2;
    return join({bigEndian(kLongLength | size, 1), bigEndian(length, size)});
}

size_t readLength(Cursor& in) {
    const uint8_t first = in.byte();
    if (first < kLongLength) return first;
    const size_t size = first - kLongLength;
    const size_t length = fromBigEndian(in.take(size));
    // Encoding the length again shows whether it was the shortest: 81 05 is refused because 5
    // needs one byte. A bare 80 would pass that comparison, so the size is tested as well.
    require(encodeLength(length).size() == 1 + size && size > 0, sw::kWrongData,
            "a length is not in its shortest form");
    return length;
}

}  // namespace

ByteView Cursor::take(size_t count) {
    require(count <= rest_.size(), sw::kWrongData, "the data ends too early");
    const ByteView taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
}

void Cursor::expectEnd() const {
    require(empty(), sw::kWrongData, "the data goes on too long");
}

Tag TlvReader::nextTag() const {
    // Reading from a copy leaves the reader where it is. At the end this refuses, which is why
    // nextIs tests for empty first.
    Cursor ahead = in_;
    return readTag(ahead);
}

bool TlvReader::nextIs(Tag tag) const {
    return !empty() && nextTag() == tag;
}

ByteView TlvReader::take(Tag tag) {
    require(readTag(in_) == tag, sw::kWrongData, "unexpected tag");
    return in_.take(readLength(in_));
}

ByteView TlvReader::take(Tag tag, size_t size) {
    const ByteView value = take(tag);
    require(value.size() == size, sw::kWrongData, "a data object has the wrong length");
    return value;
}

ByteView onlyValue(ByteView bytes, Tag tag) {
    TlvReader in(bytes);
    const ByteView value = in.take(tag);
    in.expectEnd();
    return value;
}

Bytes tlv(Tag tag, ByteView value) {
    return join({bigEndian(tag, tag > UINT8_MAX ? 2 : 1), encodeLength(value.size()), value});
}

Bytes tlv(Tag tag, std::initializer_list<uint8_t> value) {
    return tlv(tag, Bytes(value));
}

}  // namespace sim
