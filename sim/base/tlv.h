// Strict readers for command data: a cursor, and BER-TLV objects. Malformed data is refused with 6A80.
#pragma once

#include "base/bytes.h"

namespace sim {

class Cursor {
public:
    explicit Cursor(ByteView bytes) : rest_(bytes) {}

    bool empty() const { return rest_.empty(); }
    size_t size() const { return rest_.size(); }
    ByteView take(size_t count);
    ByteView takeRest() { return take(rest_.size()); }
    uint8_t byte() { return take(1)[0]; }
    void expectEnd() const;

private:
    ByteView rest_;
};

using Tag = uint16_t;

// Reads a list of data objects in the order in which they must come.
class TlvReader {
public:
    explicit TlvReader(ByteView bytes) : in_(bytes) {}

    bool empty() const { return in_.empty(); }
    bool nextIs(Tag tag) const;
    Tag nextTag() const;
    ByteView take(Tag tag);
    ByteView take(Tag tag, size_t size);
    uint8_t takeByte(Tag tag) { return take(tag, 1)[0]; }
    void expectEnd() const { in_.expectEnd(); }

private:
    Cursor in_;
};

// The value of the one data object that `bytes` must be.
ByteView onlyValue(ByteView bytes, Tag tag);

Bytes tlv(Tag tag, ByteView value);
Bytes tlv(Tag tag, std::initializer_list<uint8_t> value);

}  // namespace sim
