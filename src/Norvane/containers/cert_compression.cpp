#include "Norvane/containers/cert_compression.h"

#include <zlib.h>

#include "TOOL/base/byte_reader.h"
#include "log/log.h"

namespace {

constexpr uint8_t kMagic[] = {0x01, 0x00};

}  // namespace

bool isCompressedCert(ByteView stored) {
    return startsWith(stored, kMagic);
}

VxResult nrv_compressCert(ByteView data, Buffer& out) {
    Buffer compressed;
    if (data.size() <= UINT16_MAX) {
        VX_TRY(compressed.resize(kCompressedHeaderSize + data.size()));
        compressed[0] = kMagic[0];
        compressed[1] = kMagic[1];
        compressed[2] = lowByte(data.size());
        compressed[3] = highByte(data.size());
        uLongf size = data.size();
        const int rv = compress(compressed.data() + kCompressedHeaderSize, &size, data.data(), data.size());
        if (rv == Z_OK) {
            compressed.truncate(kCompressedHeaderSize + size);
            out = std::move(compressed);
            return VXR_OK;
        }
        logMessage("warning compress failed", {logInt("rv", rv)});
    }
    VX_TRY(compressed.assign(data));
    out = std::move(compressed);
    return VXR_OK;
}

VxResult nrv_decompressCert(ByteView stored, Buffer& out) {
    if (stored.size() < kCompressedHeaderSize) return CKR_ARGUMENTS_BAD;
    if (!isCompressedCert(stored)) return VXR_BAD_DATA;
    ByteReader in(stored.subspan(sizeof kMagic));
    uint16_t length = 0;
    (void)in.le16(length);
    Buffer expanded;
    VX_TRY(expanded.resize(length));
    uLongf size = length;
    const ByteView stream = in.rest();
    if (uncompress(expanded.data(), &size, stream.data(), stream.size()) != Z_OK) return CKR_DEVICE_ERROR;
    expanded.truncate(size);
    out = std::move(expanded);
    return VXR_OK;
}
