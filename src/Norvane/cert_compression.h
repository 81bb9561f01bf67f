// The form in which certificates and the root store are kept in the minidriver's files: 01 00, the length of the
// original as u16 little-endian, and its zlib stream. Anything that does not begin 01 00 is kept as it is.
#pragma once

#include "TOOL/base/buffer.h"

inline constexpr size_t kCompressedHeaderSize = 4;

bool isCompressedCert(ByteView stored);

// Falls back to a copy of `data` when zlib cannot make it smaller, and when it is too long for the header.
VxResult nrv_compressCert(ByteView data, Buffer& out);

// CKR_ARGUMENTS_BAD for fewer than four bytes, VXR_BAD_DATA for another form, CKR_DEVICE_ERROR for a damaged stream.
VxResult nrv_decompressCert(ByteView stored, Buffer& out);
