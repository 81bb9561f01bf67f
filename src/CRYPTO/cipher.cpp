#include "CRYPTO/cipher.h"

#include "TOOL/base/byte_writer.h"

namespace {

constexpr size_t kDesKeySize = 8;

VxResult aesProcessBlock(const CipherCtx& ctx, MutableBytes block) {
    const CryptoObj& key = ctx.keys[0];
    return ctx.direction == CipherDirection::Encrypt ? cryptoObjEncrypt(key, block) : cryptoObjDecrypt(key, block);
}

VxResult des3ProcessBlock(const CipherCtx& ctx, MutableBytes block) {
    const auto& [first, second, third] = ctx.keys;
    if (ctx.direction == CipherDirection::Encrypt) {
        VX_TRY(cryptoObjEncrypt(first, block));
        VX_TRY(cryptoObjDecrypt(second, block));
        return cryptoObjEncrypt(third, block);
    }
    VX_TRY(cryptoObjDecrypt(third, block));
    VX_TRY(cryptoObjEncrypt(second, block));
    return cryptoObjDecrypt(first, block);
}

// Turns the full block that is pending into its output, and moves the chain on.
VxResult cbcProcessPending(CipherCtx& ctx) {
    if (ctx.direction == CipherDirection::Encrypt) {
        xorBytes(ctx.pending, ctx.chaining);
        VX_TRY(ctx.process(ctx, ctx.pending));
        ctx.chaining = ctx.pending;
    } else {
        const auto previous = std::exchange(ctx.chaining, ctx.pending);
        VX_TRY(ctx.process(ctx, ctx.pending));
        xorBytes(ctx.pending, previous);
    }
    return VXR_OK;
}

void cbcFlush(CipherCtx& ctx, ByteWriter& out) {
    if (ctx.pending.size() < ctx.blockSize) return;
    out.bytes(ctx.pending);
    ctx.pending.clear();
}

enum class CbcStep : uint8_t { Update, Final };

VxResult cbcOutputSize(const CipherCtx& ctx, CbcStep step, size_t inSize, size_t& outSize) {
    const size_t total = ctx.pending.size() + inSize;
    const bool decrypting = ctx.direction == CipherDirection::Decrypt;
    if (step == CbcStep::Final && (total % ctx.blockSize != 0 || (decrypting && total == 0))) {
        return VXR_BUFFER_TOO_SMALL;
    }
    // A decrypted block is let go by the first byte that follows it.
    const size_t heldBack = step == CbcStep::Update && decrypting && total > 0 ? 1 : 0;
    outSize = (total - heldBack) / ctx.blockSize * ctx.blockSize;
    return VXR_OK;
}

VxResult cbcRun(CipherCtx& ctx, CbcStep step, ByteView in, MutableBytes out, size_t& outSize) {
    if (ctx.process == nullptr || ctx.chaining.size() != ctx.blockSize) return VXR_BAD_ARGUMENT;
    VX_TRY(cbcOutputSize(ctx, step, in.size(), outSize));
    if (out.data() == nullptr) return VXR_OK;
    if (out.size() < outSize) return VXR_BUFFER_TOO_SMALL;

    ByteWriter writer(out);
    while (!in.empty()) {
        cbcFlush(ctx, writer);
        const ByteView piece = atMost(in, ctx.blockSize - ctx.pending.size());
        if (!ctx.pending.append(piece)) return VXR_BAD_ARGUMENT;
        in = in.subspan(piece.size());
        if (ctx.pending.size() == ctx.blockSize) VX_TRY(cbcProcessPending(ctx));
    }
    if (step == CbcStep::Final || ctx.direction == CipherDirection::Encrypt) cbcFlush(ctx, writer);
    return VXR_OK;
}

VxResult ecbMessage(CipherBinding binding, CipherDirection direction, ByteView key, ByteView in, MutableBytes out) {
    CipherCtx ctx;
    VX_TRY(cipherInit(ctx, binding, direction, key));
    return cipherEcb(ctx, in, out);
}

VxResult aesCbcMessage(CipherDirection direction, ByteView key, ByteView iv, ByteView in, MutableBytes out) {
    if (out.size() < in.size()) return VXR_BUFFER_TOO_SMALL;
    AesKey imported;
    VX_TRY(imported.import(key));
    return direction == CipherDirection::Encrypt ? imported.cbcEncrypt(iv, in, out) : imported.cbcDecrypt(iv, in, out);
}

}  // namespace

VxResult aesInit(CipherCtx& ctx, CipherDirection direction, ByteView key) {
    ctx = {.direction = direction};
    if (key.size() != kAes128KeySize && key.size() != kAes192KeySize && key.size() != kAes256KeySize) {
        return VXR_BAD_ARGUMENT;
    }
    VX_TRY(cryptoObjImportKey(ctx.keys[0], HostAlgorithm::Aes, key));
    ctx.process = aesProcessBlock;
    ctx.blockSize = kAesBlockSize;
    return VXR_OK;
}

VxResult des3Init(CipherCtx& ctx, CipherDirection direction, ByteView key) {
    ctx = {.direction = direction};
    if (key.size() != kDes2KeySize && key.size() != kDes3KeySize) return VXR_BAD_ARGUMENT;
    for (size_t i = 0; i < ctx.keys.size(); ++i) {
        const ByteView single = key.subspan(i * kDesKeySize % key.size(), kDesKeySize);
        VX_TRY(cryptoObjImportKey(ctx.keys[i], HostAlgorithm::Des, single));
    }
    ctx.process = des3ProcessBlock;
    ctx.blockSize = kDesBlockSize;
    return VXR_OK;
}

VxResult cipherInit(CipherCtx& ctx, CipherBinding binding, CipherDirection direction, ByteView key) {
    return binding != nullptr ? binding(ctx, direction, key) : VXR_BAD_ARGUMENT;
}

VxResult cipherEcb(const CipherCtx& ctx, ByteView in, MutableBytes out) {
    if (ctx.process == nullptr) return VXR_BAD_ARGUMENT;
    if (in.size() % ctx.blockSize != 0 || out.size() < in.size()) return VXR_BUFFER_TOO_SMALL;

    // The provider works on a copy, so that a failure leaves no plain or half-enciphered block in the output.
    Secret<kAesBlockSize> block;
    ByteWriter writer(out);
    for (; !in.empty(); in = in.subspan(ctx.blockSize)) {
        if (!block.assign(in.first(ctx.blockSize))) return VXR_BAD_ARGUMENT;
        VX_TRY(ctx.process(ctx, block));
        writer.bytes(block);
    }
    return VXR_OK;
}

VxResult aesCbcInit(CipherCtx& ctx, CipherDirection direction, ByteView key, ByteView iv) {
    if (!iv.empty() && iv.size() != kAesBlockSize) return VXR_BAD_ARGUMENT;
    VX_TRY(aesInit(ctx, direction, key));
    return ctx.chaining.assign(iv) && ctx.chaining.resize(kAesBlockSize) ? VXR_OK : VXR_BAD_ARGUMENT;
}

VxResult cbcUpdate(CipherCtx& ctx, ByteView in, MutableBytes out, size_t& outSize) {
    return cbcRun(ctx, CbcStep::Update, in, out, outSize);
}

VxResult cbcFinal(CipherCtx& ctx, ByteView in, MutableBytes out, size_t& outSize) {
    return cbcRun(ctx, CbcStep::Final, in, out, outSize);
}

VxResult aesEcbEncrypt(ByteView key, ByteView in, MutableBytes out) {
    AesKey imported;
    VX_TRY(imported.import(key));
    return imported.ecbEncrypt(in, out);
}

VxResult aesCbcEncrypt(ByteView key, ByteView iv, ByteView in, MutableBytes out) {
    return aesCbcMessage(CipherDirection::Encrypt, key, iv, in, out);
}

VxResult aesCbcDecrypt(ByteView key, ByteView iv, ByteView in, MutableBytes out) {
    return aesCbcMessage(CipherDirection::Decrypt, key, iv, in, out);
}

VxResult des3EcbEncrypt(ByteView key, ByteView in, MutableBytes out) {
    return ecbMessage(des3Init, CipherDirection::Encrypt, key, in, out);
}

VxResult des3EcbDecrypt(ByteView key, ByteView in, MutableBytes out) {
    return ecbMessage(des3Init, CipherDirection::Decrypt, key, in, out);
}

VxResult AesKey::import(ByteView key) {
    return aesInit(ctx_, CipherDirection::Encrypt, key);
}

VxResult AesKey::ecbEncrypt(ByteView in, MutableBytes out) {
    ctx_.direction = CipherDirection::Encrypt;
    return cipherEcb(ctx_, in, out);
}

VxResult AesKey::cbcEncrypt(ByteView iv, ByteView in, MutableBytes out) {
    return cbc(CipherDirection::Encrypt, iv, in, out);
}

VxResult AesKey::cbcDecrypt(ByteView iv, ByteView in, MutableBytes out) {
    return cbc(CipherDirection::Decrypt, iv, in, out);
}

// Each message starts a chain of its own: nothing of the last one is pending.
VxResult AesKey::cbc(CipherDirection direction, ByteView iv, ByteView in, MutableBytes out) {
    if (!iv.empty() && iv.size() != kAesBlockSize) return VXR_BAD_ARGUMENT;
    if (out.size() < in.size()) return VXR_BUFFER_TOO_SMALL;
    ctx_.direction = direction;
    ctx_.pending.clear();
    if (!ctx_.chaining.assign(iv) || !ctx_.chaining.resize(ctx_.blockSize)) return VXR_BAD_ARGUMENT;
    size_t outSize = 0;
    return cbcFinal(ctx_, in, out, outSize);
}
