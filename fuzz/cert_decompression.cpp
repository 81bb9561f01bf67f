// The stored form of certificates and of the root store: 01 00, the original's length and its zlib stream. The input is
// taken as a stored file, and also as an original that goes there and back.
#include <algorithm>
#include <vector>

#include "Norvane/cert_zlib.h"
#include "fuzz.h"

namespace {

constexpr uint8_t kZlibOk = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView input(data, size);

    Buffer expanded;
    const VxResult rv = nrv_decompressCert(input, expanded);
    if (rv == VXR_OK) fuzzExpect(expanded.size() <= (size_t{input[3]} << 8 | input[2]));
    if (input.size() >= kCompressedHeaderSize && !isCompressedCert(input)) fuzzExpect(rv == VXR_BAD_DATA);

    // What is stored compressed comes back as it was.
    if (input.size() > UINT16_MAX) return 0;
    std::vector<uint8_t> stored(kCompressedHeaderSize + input.size());
    stored[0] = 0x01;
    stored[2] = lowByte(input.size());
    stored[3] = highByte(input.size());
    size_t streamSize = 0;
    if (certDeflateInto(input, MutableBytes(stored).subspan(kCompressedHeaderSize), streamSize) != kZlibOk) return 0;
    stored.resize(kCompressedHeaderSize + streamSize);
    Buffer original;
    fuzzExpect(nrv_decompressCert(stored, original) == VXR_OK && std::ranges::equal(original.view(), input));
    return 0;
}
