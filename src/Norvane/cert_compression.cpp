#include "Norvane/cert_compression.h"

#include <zlib.h>

#include "Norvane/cert_zlib.h"
#include "log/log.h"

namespace {

constexpr uint8_t kMagic[] = {0x01, 0x00};

}  // namespace

VxResult nrv_compressCert(ByteView data, Buffer& out) {
    Buffer compressed;
    if (data.size() <= UINT16_MAX) {
        VX_TRY(compressed.resize(kCompressedHeaderSize + data.size()));
        compressed[0] = kMagic[0];
        compressed[1] = kMagic[1];
        compressed[2] = lowByte(data.size());
        compressed[3] = highByte(data.size());
        size_t size = 0;
        const int rv = certDeflateInto(data, compressed.bytes().subspan(kCompressedHeaderSize), size);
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
