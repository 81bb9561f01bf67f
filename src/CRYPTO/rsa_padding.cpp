/*
 * Builds type 1 and PSS blocks for signatures and takes type 2 and OAEP padding off decrypted
 * blocks; no RSA arithmetic is done here. The work happens in the caller's buffers, and a message
 * found by unpadding is a view that lasts only as long as its block. OAEP and PSS share one mask
 * generator, whose XOR both masks and unmasks.
 */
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

constexpr uint8_t kPssSeparator = 1;
constexpr uint8_t kPssTrailer = 0xBC;
constexpr size_t kPssPrefixSize = 8;  // zero bytes in front of the hash

// XORs the mask that the seed gives over the bytes.
VxResult mgf1(HashBinding binding, ByteView seed, MutableBytes masked) {
    // Each round hashes the seed and a four-byte big-endian counter, and the last one uses only
    // the bytes still needed. With SHA-256, 223 bytes take seven rounds, the seventh covering 31.
    for (uint32_t counter = 0; !masked.empty(); ++counter) {
        Digest mask;
        VX_TRY(hashOf(binding, {seed, be32Bytes(counter)}, mask));
        xorBytes(masked, mask);
        masked = masked.subspan(std::min(masked.size(), mask.size()));
    }
    return VXR_OK;
}

VxResult mgf1Sha256(ByteView seed, MutableBytes masked) {
    return mgf1(sha256Init, seed, masked);
}

}  // namespace

VxResult pkcs1Type1Pad(ByteView data, MutableBytes block) {
    // The size test must come first, because last() needs a size within the block. The copy
    // precedes the padding, which could otherwise overwrite data that lies inside the block. A
    // 256-byte block takes at most 245 bytes.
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
    // Skips the padding up to the first zero: 00 02 A7 31 00 0B gives the message 0B. Without a
    // zero the skip fails at the end; a zero in last place gives an empty message.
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
    // The seed must be unmasked first, since its clear bytes give the mask of the data block.
    VX_TRY(mgf1Sha256(dataBlock, seed));
    VX_TRY(mgf1Sha256(seed, dataBlock));

    ByteReader in(significantBytes(dataBlock.subspan(hashSize)));
    if (!in.expect(kOaepSeparator)) return VXR_BAD_DATA;
    message = in.rest();
    return VXR_OK;
}

VxResult pssEncode(HashBinding binding, ByteView hash, ByteView salt, size_t modulusBits, MutableBytes block) {
    Digest check;
    // Hashes nothing, only to learn the algorithm's digest size.
    VX_TRY(hashOf(binding, {}, check));
    if (hash.size() != check.size()) return VXR_BAD_ARGUMENT;
    // Wraps for a modulus of 0 bits, which the test below refuses before the sizes are used.
    const size_t encodedBits = modulusBits - 1;
    const size_t encodedSize = (encodedBits + 7) / 8;
    if (modulusBits == 0 || block.size() != (modulusBits + 7) / 8 || block.size() > kMaxRsaModulusSize ||
        encodedSize < hash.size() + salt.size() + 2) {
        return VXR_BUFFER_TOO_SMALL;
    }
    // A modulus of 8n + 1 bits leaves a leading zero byte in front of the encoded message.
    std::fill(block.begin(), block.end(), uint8_t{0});
    const MutableBytes encoded = block.last(encodedSize);
    // For 2048 bits with a 32-byte hash and salt, the data block has 223 bytes: the separator is
    // at 190, the salt at 191 to 222. The hash follows at 223 and the trailer at 255.
    const size_t dataBlockSize = encodedSize - hash.size() - 1;
    const MutableBytes dataBlock = encoded.first(dataBlockSize);
    const MutableBytes salted = encoded.subspan(dataBlockSize, hash.size());

    const uint8_t zeros[kPssPrefixSize] = {};
    Digest digest;
    VX_TRY(hashOf(binding, {zeros, hash, salt}, digest));
    if (!copyBytes(salted, digest.view())) return VXR_GENERAL;
    dataBlock[dataBlockSize - salt.size() - 1] = kPssSeparator;
    if (!copyBytes(dataBlock.last(salt.size()), salt)) return VXR_GENERAL;
    VX_TRY(mgf1(binding, salted, dataBlock));
    // Clears the bits above encodedBits, so it must follow the masking, which could set them
    // again. 2048 modulus bits give 0xFF >> 1, or 0x7F; 2049 give 0xFF, which clears nothing.
    dataBlock[0] &= static_cast<uint8_t>(0xFF >> (8 * encodedSize - encodedBits));
    encoded.back() = kPssTrailer;
    return VXR_OK;
}
