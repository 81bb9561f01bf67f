#include "CRYPTO/pbkdf2.h"

#include "CRYPTO/hash.h"
#include "TOOL/base/big_endian.h"
#include "TOOL/base/byte_writer.h"

namespace {

VxResult deriveBlock(ByteView password, ByteView salt, int32_t iterations, uint32_t number, Digest& block) {
    Digest link;
    VX_TRY(hmacOf(sha256Init, password, {salt, be32Bytes(number)}, link));
    block = link;
    for (int32_t done = 1; done < iterations; ++done) {
        VX_TRY(hmacOf(sha256Init, password, {link}, link));
        xorBytes(block, link);
    }
    return VXR_OK;
}

}  // namespace

VxResult pbkdf2(ByteView password, ByteView salt, int32_t iterations, MutableBytes out) {
    if (salt.size() != kPbkdf2SaltSize || iterations < 0) return VXR_BAD_ARGUMENT;
    ByteWriter writer(out);
    for (uint32_t number = 1; writer.size() < out.size(); ++number) {
        Digest block;
        VX_TRY(deriveBlock(password, salt, iterations, number, block));
        writer.bytes(atMost(block, out.size() - writer.size()));
    }
    return VXR_OK;
}
