#include "Norvane/cert_zlib.h"

#include <zlib.h>

#include "TOOL/base/byte_reader.h"

namespace {

constexpr uint8_t kMagic[] = {0x01, 0x00};

// A stream whose blocks come from our heap, which wipes them: certificates of the private kind pass through here.
z_stream newStream(ByteView in, MutableBytes out) {
    z_stream stream{};
    stream.zalloc = memZlibAlloc;
    stream.zfree = memZlibFree;
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    return stream;
}

int inflateInto(ByteView stream, MutableBytes out, size_t& size) {
    z_stream inflating = newStream(stream, out);
    int rv = inflateInit(&inflating);
    if (rv != Z_OK) return rv;
    rv = inflate(&inflating, Z_FINISH);
    size = inflating.total_out;
    inflateEnd(&inflating);
    return rv == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
}

}  // namespace

bool isCompressedCert(ByteView stored) {
    return startsWith(stored, kMagic);
}

int certDeflateInto(ByteView data, MutableBytes out, size_t& size) {
    z_stream stream = newStream(data, out);
    int rv = deflateInit(&stream, Z_DEFAULT_COMPRESSION);
    if (rv != Z_OK) return rv;
    rv = deflate(&stream, Z_FINISH);
    size = stream.total_out;
    deflateEnd(&stream);
    // Anything short of the stream's end, plain Z_OK included, means that the output did not fit.
    return rv == Z_STREAM_END ? Z_OK : Z_BUF_ERROR;
}

VxResult nrv_decompressCert(ByteView stored, Buffer& out) {
    if (stored.size() < kCompressedHeaderSize) return CKR_ARGUMENTS_BAD;
    if (!isCompressedCert(stored)) return VXR_BAD_DATA;
    ByteReader in(stored.subspan(sizeof kMagic));
    uint16_t length = 0;
    (void)in.le16(length);
    Buffer expanded;
    VX_TRY(expanded.resize(length));
    size_t size = 0;
    if (inflateInto(in.rest(), expanded.bytes(), size) != Z_OK) return CKR_DEVICE_ERROR;
    expanded.truncate(size);
    out = std::move(expanded);
    return VXR_OK;
}
