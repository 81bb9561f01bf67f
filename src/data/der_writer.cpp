#include "data/der_writer.h"

#include "TOOL/base/big_endian.h"
#include "TOOL/base/flags.h"

void derPutUint(ByteWriter& out, uint32_t value) {
    ByteArray<sizeof value> room;
    out.bytes(significantBytes(ByteWriter(room).be32(value).written()));
}

void derPutUintSigned(ByteWriter& out, int32_t value) {
    if (value < 0) out.u8(0);
    derPutUint(out, static_cast<uint32_t>(value));
}

void derPutLength(ByteWriter& out, size_t length) {
    const auto value = static_cast<uint32_t>(length);
    if (value < kDerLongLength) {
        out.u8(lowByte(value));
    } else {
        out.u8(lowByte(kDerLongLength + u32SignificantBytes(value)));
        derPutUint(out, value);
    }
}

void derPutIntegerOne(ByteWriter& out) {
    out.u8(valueOf(DerTag::Integer)).u8(1).u8(1);
}

void derPutOid(ByteWriter& out, ByteView value) {
    out.u8(valueOf(DerTag::Oid));
    derPutLength(out, value.size());
    out.bytes(value);
}

size_t derPutTagStart(ByteWriter& out, DerTag tag) {
    return out.u8(valueOf(tag)).u8(0).size();
}

size_t derPutSeqStart(ByteWriter& out) {
    return derPutTagStart(out, DerTag::Sequence);
}

void derFixLength(ByteWriter& out, size_t start) {
    const size_t contentSize = out.size() - start;
    ByteArray<kDerMaxHeaderSize> room;
    ByteWriter length(room);
    derPutLength(length, contentSize);

    // The placeholder has one byte. A longer length pushes the content to the right.
    if (!out.fill(0, length.size() - 1).ok()) return;
    const MutableBytes field = out.written().subspan(start - 1);
    std::shift_right(field.begin() + 1, field.end(), static_cast<ptrdiff_t>(length.size() - 1));
    std::ranges::copy(length.written(), field.begin());
}
