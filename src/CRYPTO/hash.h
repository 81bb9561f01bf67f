// Hashes and HMAC. An algorithm is named by its binding, and most callers need one line:
//
//     Digest digest;
//     VX_TRY(hashOf(sha256Init, {secret, counter}, digest));
#pragma once

#include <initializer_list>

#include "CRYPTO/crypto_obj.h"
#include "TOOL/base/buffer.h"

inline constexpr size_t kMd5Size = 16;
inline constexpr size_t kSha1Size = 20;
inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kSha384Size = 48;
inline constexpr size_t kSha512Size = 64;
inline constexpr size_t kMaxHashBlockSize = 128;

// Has the size of the hash that was finished into it.
using Digest = Secret<kSha512Size>;

// An input in pieces, taken as if they were joined.
using BytePieces = std::initializer_list<ByteView>;

struct HashCtx {
    CryptoObj hash;
    size_t digestSize = 0;
    size_t blockSize = 0;
};

using HashBinding = VxResult (*)(HashCtx& ctx);

VxResult md5Init(HashCtx& ctx);
VxResult sha1Init(HashCtx& ctx);
VxResult sha256Init(HashCtx& ctx);
VxResult sha384Init(HashCtx& ctx);
VxResult sha512Init(HashCtx& ctx);

// `digest` may be one of the pieces.
[[nodiscard]] VxResult hashOf(HashBinding binding, BytePieces input, Digest& digest);
[[nodiscard]] VxResult hmacOf(HashBinding binding, ByteView key, BytePieces input, Digest& mac);

// A context that is not bound, or is finished, gives VXR_BAD_ARGUMENT.
[[nodiscard]] VxResult hashInit(HashCtx& ctx, HashBinding binding);
[[nodiscard]] VxResult hashUpdate(HashCtx& ctx, ByteView data);
[[nodiscard]] VxResult hashFinal(HashCtx& ctx, Digest& digest);

struct HmacCtx {
    HashBinding binding = nullptr;
    HashCtx inner;
    Secret<kMaxHashBlockSize> outerKey;
};

[[nodiscard]] VxResult hmacInit(HmacCtx& ctx, HashBinding binding, ByteView key);
[[nodiscard]] VxResult hmacUpdate(HmacCtx& ctx, ByteView data);
[[nodiscard]] VxResult hmacFinal(HmacCtx& ctx, Digest& mac);
