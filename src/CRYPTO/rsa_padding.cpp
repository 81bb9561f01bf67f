#include "CRYPTO/rsa_padding.h"

#include "CRYPTO/hash.h"
#include "CRYPTO/rsa.h"
#include "TOOL/base/big_endian.h"
#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"

namespace {

constexpr uint8_t kSignatureBlock = 1;
constexpr uint8_t kEncryptionBlock = 2;
constexpr uint8_t kSignaturePadding = 0xFF;
constexpr size_t kPkcs1FrameSize = 3;  // the leading zero, the block type and the separator
constexpr size_t kMinPaddingSize = 8;
constexpr uint8_t kOaepSeparator = 1;

// XORs the mask that the seed gives over the bytes.
VxResult mgf1Sha256(ByteView seed, MutableBytes masked) {
    for (uint32_t counter = 0; !masked.empty(); ++counter) {
        Digest mask;
        VX_TRY(hashOf(sha256Init, {seed, be32Bytes(counter)}, mask));
        xorBytes(masked, mask);
        masked = masked.subspan(std::min(masked.size(), mask.size()));
    }
    return VXR_OK;
}

}  // namespace

VxResult pkcs1Type1Pad(ByteView data, MutableBytes block) {
    if (block.size() > kMaxRsaModulusSize || data.size() + kPkcs1FrameSize + kMinPaddingSize > block.size() ||
        !copyBytes(block.last(data.size()), data)) {
        return VXR_BUFFER_TOO_SMALL;
    }
    const size_t paddingSize = block.size() - data.size() - kPkcs1FrameSize;
    ByteWriter(block).u8(0).u8(kSignatureBlock).fill(kSignaturePadding, paddingSize).u8(0);
    return VXR_OK;
}

VxResult pkcs1Type2Unpad(ByteView block, ByteView& message) {
    if (block.size() > kMaxRsaModulusSize) return VXR_BUFFER_TOO_SMALL;
    ByteReader in(block);
    if (!in.expect(0) || !in.expect(kEncryptionBlock)) return VXR_BAD_DATA;
    while (!in.expect(0)) {
        if (!in.skip(1)) return VXR_BAD_DATA;
    }
    message = in.rest();
    return VXR_OK;
}

VxResult oaepDecode(MutableBytes block, size_t hashSize, ByteView& message) {
    if (block.size() != kOaepBlockSize || hashSize > Digest::capacity()) return VXR_BUFFER_TOO_SMALL;
    if (block[0] != 0) return VXR_BAD_DATA;

    const MutableBytes seed = block.subspan(1, hashSize);
    const MutableBytes dataBlock = block.subspan(1 + hashSize);
    VX_TRY(mgf1Sha256(dataBlock, seed));
    VX_TRY(mgf1Sha256(seed, dataBlock));

    ByteReader in(significantBytes(dataBlock.subspan(hashSize)));
    if (!in.expect(kOaepSeparator)) return VXR_BAD_DATA;
    message = in.rest();
    return VXR_OK;
}
