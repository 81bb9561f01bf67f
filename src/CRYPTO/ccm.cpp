#include "CRYPTO/ccm.h"

#include "CRYPTO/cipher.h"
#include "TOOL/base/byte_writer.h"

namespace {

using Block = Secret<kAesBlockSize>;

constexpr size_t kNumberSize = kAesBlockSize - 1 - kCcmNonceSize;
constexpr uint8_t kCounterFlags = kNumberSize - 1;
constexpr uint8_t kMacFlags = (kCcmTagSize - 2) / 2 << 3 | kCounterFlags;

// The counter blocks and the first block of the MAC have one form: flags, nonce and a number.
VxResult encryptNumberedBlock(const CipherCtx& aes, uint8_t flags, ByteView nonce, uint64_t number, Block& block) {
    ByteArray<sizeof number> digits{};
    ByteWriter(digits).be64(number);
    block = Block::zeros();
    ByteWriter(block).u8(flags).bytes(nonce).bytes(ByteView(digits).last(kNumberSize));
    return cipherEcb(aes, block, block);
}

// Deciphers the message in place, and gives the tag that it should have come with.
VxResult decryptAndTag(const CipherCtx& aes, ByteView nonce, MutableBytes message, Block& tag) {
    Block keyStream;
    VX_TRY(encryptNumberedBlock(aes, kMacFlags, nonce, message.size(), tag));
    for (uint64_t counter = 1; !message.empty(); ++counter) {
        const MutableBytes piece = message.first(std::min(message.size(), kAesBlockSize));
        VX_TRY(encryptNumberedBlock(aes, kCounterFlags, nonce, counter, keyStream));
        xorBytes(piece, keyStream);
        xorBytes(tag, piece);
        VX_TRY(cipherEcb(aes, tag, tag));
        message = message.subspan(piece.size());
    }
    VX_TRY(encryptNumberedBlock(aes, kCounterFlags, nonce, 0, keyStream));
    xorBytes(tag, keyStream);
    tag.truncate(kCcmTagSize);
    return VXR_OK;
}

}  // namespace

VxResult ccmDecrypt(ByteView key, ByteView nonce, ByteView sealed, Buffer& plain) {
    if (key.size() != kAes256KeySize || nonce.size() != kCcmNonceSize || sealed.size() < kCcmTagSize) {
        return VXR_BAD_ARGUMENT;
    }
    CipherCtx aes;
    VX_TRY(aesInit(aes, CipherDirection::Encrypt, key));

    Buffer message;
    Block tag;
    VX_TRY(message.assign(sealed.first(sealed.size() - kCcmTagSize)));
    VX_TRY(decryptAndTag(aes, nonce, message, tag));
    if (!equalInConstantTime(tag, sealed.last(kCcmTagSize))) return VXR_BAD_DATA;
    plain = std::move(message);
    return VXR_OK;
}
