/*
 * Runs hashes through CryptoObj and builds HMAC on top of them. A binding function creates the
 * provider's hash and records its digest and block sizes; update and final then rely on those
 * sizes, and a digest size of 0 marks a context that cannot be used. The one-call forms chain
 * init, update and final and stop at the first failure.
 */
#include "CRYPTO/hash.h"

namespace {

constexpr size_t kSmallHashBlockSize = 64;
constexpr uint8_t kHmacInnerPad = 0x36;
constexpr uint8_t kHmacOuterPad = 0x5C;

VxResult bindHash(HashCtx& ctx, HostAlgorithm algorithm, size_t digestSize, size_t blockSize) {
    // Drops any earlier hash first. If creation fails, the sizes stay 0 and later calls refuse the
    // context.
    ctx = {};
    VX_TRY(cryptoObjCreateHash(ctx.hash, algorithm));
    ctx.digestSize = digestSize;
    ctx.blockSize = blockSize;
    return VXR_OK;
}

void xorEach(MutableBytes bytes, uint8_t pad) {
    for (uint8_t& byte : bytes) byte ^= pad;
}

}  // namespace

VxResult md5Init(HashCtx& ctx) {
    return bindHash(ctx, HostAlgorithm::Md5, kMd5Size, kSmallHashBlockSize);
}

VxResult sha1Init(HashCtx& ctx) {
    return bindHash(ctx, HostAlgorithm::Sha1, kSha1Size, kSmallHashBlockSize);
}

VxResult sha256Init(HashCtx& ctx) {
    return bindHash(ctx, HostAlgorithm::Sha256, kSha256Size, kSmallHashBlockSize);
}

VxResult sha384Init(HashCtx& ctx) {
    return bindHash(ctx, HostAlgorithm::Sha384, kSha384Size, kMaxHashBlockSize);
}

VxResult sha512Init(HashCtx& ctx) {
    return bindHash(ctx, HostAlgorithm::Sha512, kSha512Size, kMaxHashBlockSize);
}

VxResult hashInit(HashCtx& ctx, HashBinding binding) {
    return binding != nullptr ? binding(ctx) : VXR_BAD_ARGUMENT;
}

VxResult hashUpdate(HashCtx& ctx, ByteView data) {
    if (ctx.digestSize == 0) return VXR_BAD_ARGUMENT;
    return data.empty() ? VXR_OK : cryptoObjHashData(ctx.hash, data);
}

VxResult hashFinal(HashCtx& ctx, Digest& digest) {
    // Moves the hash out of `ctx`, so the context is spent even when finishing fails, and the
    // provider's object is freed on return.
    const HashCtx finished = std::exchange(ctx, {});
    Digest result;
    if (finished.digestSize == 0 || !result.resize(finished.digestSize)) return VXR_BAD_ARGUMENT;
    VX_TRY(cryptoObjFinishHash(finished.hash, result));
    digest = result;
    return VXR_OK;
}

VxResult hashOf(HashBinding binding, BytePieces input, Digest& digest) {
    HashCtx ctx;
    VX_TRY(hashInit(ctx, binding));
    for (const ByteView piece : input) VX_TRY(hashUpdate(ctx, piece));
    return hashFinal(ctx, digest);
}

VxResult hmacInit(HmacCtx& ctx, HashBinding binding, ByteView key) {
    ctx.binding = binding;
    VX_TRY(hashInit(ctx.inner, binding));

    Digest shortened;
    // Only a key longer than the block is hashed: with SHA-256, 65 bytes become 32, while 64 are
    // used as they are.
    if (key.size() > ctx.inner.blockSize) {
        VX_TRY(hashOf(binding, {key}, shortened));
        key = shortened;
    }
    Secret<kMaxHashBlockSize> innerKey;
    if (!innerKey.assign(key) || !innerKey.resize(ctx.inner.blockSize)) return VXR_BAD_ARGUMENT;
    // Both pads start from the same plain key, so this copy must come before the first XOR.
    ctx.outerKey = innerKey;
    xorEach(innerKey, kHmacInnerPad);
    xorEach(ctx.outerKey, kHmacOuterPad);
    return hashUpdate(ctx.inner, innerKey);
}

VxResult hmacUpdate(HmacCtx& ctx, ByteView data) {
    return hashUpdate(ctx.inner, data);
}

VxResult hmacFinal(HmacCtx& ctx, Digest& mac) {
    Digest inner;
    VX_TRY(hashFinal(ctx.inner, inner));
    // The outer hash runs over the padded key and the inner digest. `mac` is written last, so it
    // may also have been an input.
    return hashOf(ctx.binding, {ctx.outerKey, inner}, mac);
}

VxResult hmacOf(HashBinding binding, ByteView key, BytePieces input, Digest& mac) {
    HmacCtx ctx;
    VX_TRY(hmacInit(ctx, binding, key));
    for (const ByteView piece : input) VX_TRY(hmacUpdate(ctx, piece));
    return hmacFinal(ctx, mac);
}
