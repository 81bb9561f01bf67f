// The zlib half of the stored form of certificates, which needs no log: the decompression, and the stream of the
// compression.
#pragma once

#include "Norvane/cert_compression.h"

// zlib's result: Z_OK when the stream of `data` fits into `out`, and then `size` is its length.
int certDeflateInto(ByteView data, MutableBytes out, size_t& size);
