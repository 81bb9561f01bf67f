// Writing DER. Whatever does not fit spoils the writer, so one look at its ok() covers a whole structure.
#pragma once

#include "TOOL/base/byte_writer.h"
#include "data/der.h"

// A tag and the longest length that we write.
inline constexpr size_t kDerMaxHeaderSize = 6;

// Big-endian, without leading zero bytes.
void derPutUint(ByteWriter& out, uint32_t value);
// The same, with a zero byte in front when the value's sign bit is set.
void derPutUintSigned(ByteWriter& out, int32_t value);

void derPutLength(ByteWriter& out, size_t length);
void derPutIntegerOne(ByteWriter& out);
void derPutOid(ByteWriter& out, ByteView value);

// These open an element whose length is not known yet. derFixLength takes their result and closes it.
[[nodiscard]] size_t derPutTagStart(ByteWriter& out, DerTag tag);
[[nodiscard]] size_t derPutSeqStart(ByteWriter& out);
void derFixLength(ByteWriter& out, size_t start);
