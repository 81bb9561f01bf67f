// Builds a record, field by field, in memory that it cannot overrun. Writes chain, and the first that does not fit
// spoils the writer, so that one look at ok() at the end covers them all.
#pragma once

#include "TOOL/base/bytes.h"

class ByteWriter {
public:
    explicit ByteWriter(MutableBytes room) : room_(room) {}

    [[nodiscard]] bool ok() const { return ok_; }
    size_t size() const { return size_; }
    MutableBytes written() const { return room_.first(size_); }

    ByteWriter& bytes(ByteView value) {
        ok_ = ok_ && copyBytes(room_.subspan(size_), value);
        if (ok_) size_ += value.size();
        return *this;
    }

    ByteWriter& fill(uint8_t value, size_t count) {
        for (size_t i = 0; i < count && ok_; ++i) u8(value);
        return *this;
    }

    // A field of fixed width: the value, then as much padding as is left.
    ByteWriter& padded(ByteView value, size_t width, uint8_t padding = 0) {
        ok_ = ok_ && value.size() <= width;
        return bytes(value).fill(padding, width - value.size());
    }

    ByteWriter& u8(uint8_t value) { return bytes({&value, 1}); }
    ByteWriter& be16(uint16_t value) { return u8(highByte(value)).u8(lowByte(value)); }
    ByteWriter& be32(uint32_t value) {
        return be16(static_cast<uint16_t>(value >> 16)).be16(static_cast<uint16_t>(value));
    }
    ByteWriter& be64(uint64_t value) {
        return be32(static_cast<uint32_t>(value >> 32)).be32(static_cast<uint32_t>(value));
    }
    ByteWriter& le16(uint16_t value) { return u8(lowByte(value)).u8(highByte(value)); }
    ByteWriter& le32(uint32_t value) {
        return le16(static_cast<uint16_t>(value)).le16(static_cast<uint16_t>(value >> 16));
    }
    ByteWriter& le64(uint64_t value) {
        return le32(static_cast<uint32_t>(value)).le32(static_cast<uint32_t>(value >> 32));
    }

    // A one-byte length and then the value.
    ByteWriter& u8Prefixed(ByteView value) {
        ok_ = ok_ && value.size() <= UINT8_MAX;
        return u8(lowByte(value.size())).bytes(value);
    }

private:
    MutableBytes room_;
    size_t size_ = 0;
    bool ok_ = true;
};
