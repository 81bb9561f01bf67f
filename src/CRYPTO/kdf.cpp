/*
 * Turns an ECDH secret into key bytes by one of five derivations, steered by a list of typed
 * parameters from the caller. The entry point first checks that the whole list can be read, then
 * the curve and the secret's length, and only then picks the derivation; the helpers below it
 * depend on those checks and read the parameters in place. Each derivation yields at most one
 * Digest, written only on success.
 */
#include "CRYPTO/kdf.h"

#include <optional>

#include "CRYPTO/curves.h"
#include "TOOL/base/big_endian.h"
#include "TOOL/base/fixed_string.h"
#include "windows/caller_memory.h"

namespace {

using KdfParams = std::span<const KdfParam>;

constexpr uint32_t kParamListVersion = 0;
constexpr size_t kTlsPrfSize = 48;

struct NamedHash {
    std::wstring_view name;
    HashBinding binding;
};

constexpr NamedHash kNamedHashes[] = {
    {L"MD5", md5Init}, {L"SHA1", sha1Init}, {L"SHA256", sha256Init}, {L"SHA384", sha384Init}, {L"SHA512", sha512Init},
};

ByteView valueOf(const KdfParam& param) {
    return {static_cast<const uint8_t*>(param.data), param.length};
}

// Each pointer is tested before the step that reads through it: the list, then its array of
// entries, then the data of each entry. valueOf may be used only on entries that have passed here.
VxResult readParams(const KdfParamList* list, KdfParams& params) {
    if (!callerCanRead(list) || list->version != kParamListVersion) return VXR_BAD_ARGUMENT;
    params = {list->entries, list->count};
    if (!callerCanRead(params.data(), params.size_bytes())) return VXR_BAD_ARGUMENT;
    for (const KdfParam& param : params) {
        if (!callerCanRead(param.data, param.length)) return VXR_BAD_ARGUMENT;
    }
    return VXR_OK;
}

// The first entry of a type wins. An entry that is present but empty gives an empty view, which is
// not the same as a missing one.
std::optional<ByteView> kdfFindParam(KdfParams params, KdfParamType type) {
    const auto found = std::ranges::find(params, type, &KdfParam::type);
    return found != params.end() ? std::optional(valueOf(*found)) : std::nullopt;
}

// Null for a hash that we do not have.
HashBinding chosenHash(KdfParams params) {
    const auto name = kdfFindParam(params, KdfParamType::HashAlgorithm);
    // Only a missing name means SHA-1. A name that is present but unknown gives null, which the
    // callers turn into VXR_NOT_SUPPORTED.
    if (!name) return sha1Init;

    // The caller's text may be unaligned and unterminated. What is too long for this copy is no name of ours.
    FixedWideString<std::size(L"SHA256") + 1> text;
    const std::span room = text.room();
    std::ranges::copy(atMost(*name, room.size_bytes()), reinterpret_cast<uint8_t*>(room.data()));
    return kdfHashByName(text);
}

// Hashes what is to be prepended, the secret, and what is to be appended.
VxResult hashFramedSecret(HashCtx& ctx, KdfParams params, ByteView secret) {
    // Unlike kdfFindParam this takes every entry of the type, in list order, so a prefix may be
    // spread over several entries.
    const auto hashAll = [&](KdfParamType type) {
        for (const KdfParam& param : params) {
            if (param.type == type) VX_TRY(hashUpdate(ctx, valueOf(param)));
        }
        return VXR_OK;
    };
    VX_TRY(hashAll(KdfParamType::SecretPrepend));
    VX_TRY(hashUpdate(ctx, secret));
    return hashAll(KdfParamType::SecretAppend);
}

VxResult kdfHash(KdfParams params, ByteView secret, Digest& key) {
    const HashBinding hash = chosenHash(params);
    if (hash == nullptr) return VXR_NOT_SUPPORTED;
    HashCtx ctx;
    VX_TRY(hashInit(ctx, hash));
    VX_TRY(hashFramedSecret(ctx, params, secret));
    return hashFinal(ctx, key);
}

VxResult kdfHmac(KdfType type, KdfParams params, ByteView secret, Digest& key) {
    const HashBinding hash = chosenHash(params);
    if (hash == nullptr) return VXR_NOT_SUPPORTED;
    const auto hmacKey = kdfFindParam(params, KdfParamType::HmacKey);
    // Refuses two cases at once: Hmac without a key entry, and HmacWithSecretAsKey with one. After
    // this, value_or falls back to the secret only for the second type.
    if (hmacKey.has_value() == (type == KdfType::HmacWithSecretAsKey)) return VXR_BAD_ARGUMENT;
    HmacCtx ctx;
    VX_TRY(hmacInit(ctx, hash, hmacKey.value_or(secret)));
    // The framed secret is the HMAC's message, so it goes into the inner hash, which hmacInit has
    // already started with the padded key.
    VX_TRY(hashFramedSecret(ctx.inner, params, secret));
    return hmacFinal(ctx, key);
}

// XORs the stream of one of TLS's P_hash functions over `out`.
VxResult kdfTlsPHash(HashBinding hash, ByteView secret, ByteView label, ByteView seed, MutableBytes out) {
    Digest link;
    VX_TRY(hmacOf(hash, secret, {label, seed}, link));
    while (!out.empty()) {
        Digest block;
        // The block needs the current link, so the link may move on only afterwards. The next line
        // can read and replace `link` in one call because the result is stored last.
        VX_TRY(hmacOf(hash, secret, {link, label, seed}, block));
        VX_TRY(hmacOf(hash, secret, {link}, link));
        xorBytes(out, block);
        // The last block may be longer than what is left: for 48 bytes SHA-1 gives 20, 20 and then
        // 8 of its 20, while MD5 fills them with three blocks of 16.
        out = out.subspan(std::min(out.size(), block.size()));
    }
    return VXR_OK;
}

VxResult kdfTlsPrf(KdfParams params, ByteView secret, Digest& key) {
    const auto label = kdfFindParam(params, KdfParamType::TlsPrfLabel);
    const auto seed = kdfFindParam(params, KdfParamType::TlsPrfSeed);
    if (!label || !seed) return VXR_BAD_ARGUMENT;

    // Starts from zeros, so the first pass leaves the plain MD5 stream and the second XORs the
    // SHA-1 stream over it.
    auto mixed = Digest::zeros();
    mixed.truncate(kTlsPrfSize);
    // The secret has the field's size, 32, 48 or 66 bytes. All are even, so the two halves cover
    // it without a shared or lost byte.
    VX_TRY(kdfTlsPHash(md5Init, secret.first(secret.size() / 2), *label, *seed, mixed));
    VX_TRY(kdfTlsPHash(sha1Init, secret.last(secret.size() / 2), *label, *seed, mixed));
    key = mixed;
    return VXR_OK;
}

VxResult kdfSp80056aConcat(HashBinding hash, KdfParams params, ByteView secret, Digest& key) {
    const auto algorithm = kdfFindParam(params, KdfParamType::AlgorithmId);
    const auto partyU = kdfFindParam(params, KdfParamType::PartyUInfo);
    const auto partyV = kdfFindParam(params, KdfParamType::PartyVInfo);
    // These three must be present, though they may be empty. The public and private info are
    // optional and add nothing when missing.
    if (!algorithm || !partyU || !partyV) return VXR_BAD_ARGUMENT;
    const ByteView publicInfo = kdfFindParam(params, KdfParamType::SuppPubInfo).value_or(ByteView());
    const ByteView privateInfo = kdfFindParam(params, KdfParamType::SuppPrivInfo).value_or(ByteView());
    // The counter is fixed at 1, so there is a single round and the key is exactly one digest, 32
    // bytes for P-256. The hash is the curve's own; a HashAlgorithm entry is not looked at. No
    // lengths are put between the pieces.
    return hashOf(hash, {be32Bytes(1), secret, *algorithm, *partyU, *partyV, publicInfo, privateInfo}, key);
}

}  // namespace

// Compares the exact text, so "sha256" in small letters finds nothing.
HashBinding kdfHashByName(std::wstring_view name) {
    for (const NamedHash& hash : kNamedHashes) {
        if (hash.name == name) return hash.binding;
    }
    return nullptr;
}

VxResult kdfDeriveKey(std::string_view curveOid, KdfType type, const KdfParamList* params, ByteView secret,
                      Digest& key) {
    KdfParams entries;
    VX_TRY(readParams(params, entries));
    const EcCurveInfo* curve = ecCurveInfo(curveOid);
    if (curve == nullptr) return VXR_NOT_SUPPORTED;
    // The secret must keep its leading zeros: for P-256 it is 32 bytes even when X would fit into
    // 31.
    if (secret.size() != curve->domain.fieldSize()) return VXR_BAD_ARGUMENT;

    switch (type) {
        case KdfType::Hash: return kdfHash(entries, secret, key);
        case KdfType::Hmac:
        case KdfType::HmacWithSecretAsKey: return kdfHmac(type, entries, secret, key);
        case KdfType::TlsPrf: return kdfTlsPrf(entries, secret, key);
        case KdfType::Sp80056aConcat: return kdfSp80056aConcat(curve->hash, entries, secret, key);
    }
    // Reached by a type outside the five cases, which a caller's number may hold.
    return VXR_BAD_ARGUMENT;
}
