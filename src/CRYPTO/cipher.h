// AES and triple DES in ECB and CBC mode. Nothing is padded here: that belongs to each protocol.
//
// A key or IV of the wrong size gives VXR_BAD_ARGUMENT; input that does not end on a block boundary, or too little room
// for the output, gives VXR_BUFFER_TOO_SMALL with nothing written.
#pragma once

#include "CRYPTO/crypto_obj.h"
#include "TOOL/base/buffer.h"
#include "TOOL/base/owner.h"

inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kAes128KeySize = 16;
inline constexpr size_t kAes192KeySize = 24;
inline constexpr size_t kAes256KeySize = 32;
inline constexpr size_t kDesBlockSize = 8;
inline constexpr size_t kDes2KeySize = 16;
inline constexpr size_t kDes3KeySize = 24;

// Whole messages. The output is as long as the input, and `out` may be `in` itself. An empty IV stands for zeros.
[[nodiscard]] VxResult aesEcbEncrypt(ByteView key, ByteView in, MutableBytes out);
[[nodiscard]] VxResult aesCbcEncrypt(ByteView key, ByteView iv, ByteView in, MutableBytes out);
[[nodiscard]] VxResult aesCbcDecrypt(ByteView key, ByteView iv, ByteView in, MutableBytes out);
[[nodiscard]] VxResult des3EcbEncrypt(ByteView key, ByteView in, MutableBytes out);
[[nodiscard]] VxResult des3EcbDecrypt(ByteView key, ByteView in, MutableBytes out);

enum class CipherDirection : uint8_t { Encrypt, Decrypt };

struct CipherCtx {
    VxResult (*process)(const CipherCtx& ctx, MutableBytes block) = nullptr;  // one block, in place
    CipherDirection direction = CipherDirection::Encrypt;
    std::array<CryptoObj, 3> keys;  // AES uses the first
    size_t blockSize = 0;
    Secret<kAesBlockSize> chaining;
    Secret<kAesBlockSize> pending;  // an unfinished block, or the plain block that CBC decryption holds back
};

using CipherBinding = VxResult (*)(CipherCtx& ctx, CipherDirection direction, ByteView key);

VxResult aesInit(CipherCtx& ctx, CipherDirection direction, ByteView key);

// With a key of 16 bytes, the third DES key is the first.
VxResult des3Init(CipherCtx& ctx, CipherDirection direction, ByteView key);

[[nodiscard]] VxResult cipherInit(CipherCtx& ctx, CipherBinding binding, CipherDirection direction, ByteView key);
[[nodiscard]] VxResult cipherEcb(const CipherCtx& ctx, ByteView in, MutableBytes out);

// CBC in pieces. Decryption holds the last plain block back until more input comes, or until cbcFinal. An `out` without
// an address asks for the output's size only.
[[nodiscard]] VxResult aesCbcInit(CipherCtx& ctx, CipherDirection direction, ByteView key, ByteView iv = {});
[[nodiscard]] VxResult cbcUpdate(CipherCtx& ctx, ByteView in, MutableBytes out, size_t& outSize);
[[nodiscard]] VxResult cbcFinal(CipherCtx& ctx, ByteView in, MutableBytes out, size_t& outSize);

// An AES key imported once for the messages of one short task, which then cost no import each. The provider holds the
// key in the clear while the object lives, so it lives no longer than the caller's own copy of the key. The messages
// are as those of the functions above; a key that was never imported refuses them with VXR_BAD_ARGUMENT.
class AesKey : Pinned {
public:
    AesKey() = default;

    [[nodiscard]] VxResult import(ByteView key);
    [[nodiscard]] VxResult ecbEncrypt(ByteView in, MutableBytes out);
    [[nodiscard]] VxResult cbcEncrypt(ByteView iv, ByteView in, MutableBytes out);
    [[nodiscard]] VxResult cbcDecrypt(ByteView iv, ByteView in, MutableBytes out);

private:
    VxResult cbc(CipherDirection direction, ByteView iv, ByteView in, MutableBytes out);

    CipherCtx ctx_;
};
