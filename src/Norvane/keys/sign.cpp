#include "Norvane/keys/sign.h"

#include "CRYPTO/random.h"
#include "CRYPTO/rsa_padding.h"
#include "Norvane/context.h"
#include "Norvane/keys/key_use.h"
#include "Norvane/keys/security_operations.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/net/container_methods.h"
#include "Norvane/pin/login.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

constexpr uint8_t kSignAsGiven = 0x02;

struct HashReferences {
    uint8_t pkcs1;  // the card adds the DigestInfo
    uint8_t pss;
    uint8_t ecdsa;
};

HashReferences referencesOf(HashAlgo algo) {
    switch (algo) {
        case HashAlgo::Sha1: return {0x12, 0x15, 0x14};
        case HashAlgo::Sha256: return {0x42, 0x45, 0x44};
        case HashAlgo::Sha384: return {0x52, 0x55, 0x54};
        case HashAlgo::Sha512: return {0x62, 0x65, 0x64};
        default: return {kSignAsGiven, kSignAsGiven, kSignAsGiven};
    }
}

uint8_t referenceOf(const ContainerKey& key, Padding padding, HashAlgo algo) {
    const HashReferences references = referencesOf(algo);
    if (key.keyAlg == KeyAlg::Ec) return references.ecdsa;
    return padding == Padding::Pss ? references.pss : references.pkcs1;
}

HashAlgo hashOfLength(size_t length, HashAlgo otherwise) {
    switch (length) {
        case 20: return HashAlgo::Sha1;
        case 32: return HashAlgo::Sha256;
        case 48: return HashAlgo::Sha384;
        case 64: return HashAlgo::Sha512;
        default: return otherwise;
    }
}

// An ECDSA hash is signed at the length of the shortest SHA hash that holds it, padded in front with zeros. A FIPS
// card of level 3 signs nothing with SHA-1.
struct EcdsaHash {
    HashAlgo algo = HashAlgo::None;
    size_t length = 0;
};

VxResult ecdsaHashFor(const NrvContext& ctx, size_t length, EcdsaHash& hash) {
    const bool noSha1 = ctx.facts.isFIPS && ctx.facts.fipsLevel() >= 3;
    constexpr EcdsaHash kSizes[] = {
        {HashAlgo::Sha1, 20}, {HashAlgo::Sha256, 32}, {HashAlgo::Sha384, 48}, {HashAlgo::Sha512, 64}};
    for (const EcdsaHash& size : kSizes) {
        if (size.algo == HashAlgo::Sha1 && noSha1) continue;
        if (length <= size.length) {
            hash = size;
            return VXR_OK;
        }
    }
    return CKR_DATA_LEN_RANGE;
}

bool refusesEcdsaSha1(const NrvContext& ctx) {
    return ctx.facts.appVersion.is(4, 3) && ctx.facts.isFipsLevel3();
}

VxResult signEcdsa(NrvContext& ctx, const SignRequest& request, Buffer& signature) {
    HashAlgo algo = HashAlgo::Sha1;
    Buffer hash;
    if (request.mechanism == CKM_ECDSA) {
        EcdsaHash size;
        VX_TRY(ecdsaHashFor(ctx, request.input.size(), size));
        algo = size.algo;
        VX_TRY(hash.resize(size.length - request.input.size()));
    }
    if (algo == HashAlgo::Sha1 && refusesEcdsaSha1(ctx)) return CKR_MECHANISM_INVALID;
    VX_TRY(hash.append(request.input));
    const KeyUseRequest use = {
        .handle = request.handle, .padding = Padding::None, .algo = algo, .data = hash.view(), .shown = request.shown};
    return nrv_PrivateKeySign(ctx, use, signature);
}

VxResult signPss(NrvContext& ctx, const SignRequest& request, HashAlgo algo, Buffer& signature) {
    const KeyUseRequest use = {
        .handle = request.handle, .padding = Padding::Pss, .algo = algo, .data = request.input, .shown = request.shown};
    return nrv_PrivateKeySign(ctx, use, signature);
}

VxResult signBlock(NrvContext& ctx, const SignRequest& request, Padding padding, ByteView block, Buffer& signature) {
    const KeyUseRequest use = {
        .handle = request.handle, .padding = padding, .algo = request.algo, .data = block, .shown = request.shown};
    return nrv_PrivateKeyDecrypt(ctx, use, true, signature);
}

VxResult signPkcs1(NrvContext& ctx, const SignRequest& request, const ContainerKey& key, Buffer& signature) {
    Buffer block;
    VX_TRY(block.resize((size_t{key.keySize} + 7) / 8));
    // Data that leaves no room for the padding is the caller's mistake.
    if (pkcs1Type1Pad(request.input, block.bytes()) != VXR_OK) return CKR_DATA_LEN_RANGE;
    return signBlock(ctx, request, Padding::Pkcs1, block.view(), signature);
}

// The paths through nrv_PrivateKeyDecrypt log the role out themselves.
VxResult signByMechanism(NrvContext& ctx, const SignRequest& request, const ContainerKey& key, Buffer& signature,
                         bool& loggedOut) {
    loggedOut = false;
    switch (request.mechanism) {
        case CKM_RSA_PKCS: loggedOut = true; return signPkcs1(ctx, request, key, signature);
        case CKM_RSA_X_509: loggedOut = true; return signBlock(ctx, request, Padding::Pkcs1, request.input, signature);
        case CKM_RSA_PKCS_OAEP:
            loggedOut = true;
            return signBlock(ctx, request, Padding::Oaep, request.input, signature);
        case CKM_RSA_PKCS_PSS:
            return signPss(ctx, request, hashOfLength(request.input.size(), request.algo), signature);
        case CKM_SHA1_RSA_PKCS_PSS: return signPss(ctx, request, HashAlgo::Sha1, signature);
        case CKM_SHA256_RSA_PKCS_PSS: return signPss(ctx, request, HashAlgo::Sha256, signature);
        case CKM_SHA384_RSA_PKCS_PSS: return signPss(ctx, request, HashAlgo::Sha384, signature);
        case CKM_SHA512_RSA_PKCS_PSS: return signPss(ctx, request, HashAlgo::Sha512, signature);
        case CKM_ECDSA:
        case CKM_ECDSA_SHA1: return signEcdsa(ctx, request, signature);
        default: return CKR_MECHANISM_INVALID;
    }
}

HashBinding pssHashOf(HashAlgo algo) {
    switch (algo) {
        case HashAlgo::Sha1: return sha1Init;
        case HashAlgo::Sha256: return sha256Init;
        case HashAlgo::Sha384: return sha384Init;
        case HashAlgo::Sha512: return sha512Init;
        default: return nullptr;
    }
}

// The .NET card has the raw private-key operation alone: the PSS block is made here, with a salt as long as the hash.
VxResult nrvnet_PrivateKeySign(NrvContext& ctx, const KeyUseRequest& request, Buffer& signature) {
    ContainerKey key;
    VX_TRY(nrvKeyOfHandle(ctx, request.handle, key));
    const HashBinding hash = pssHashOf(request.algo);
    if (key.keyAlg != KeyAlg::Rsa || request.padding != Padding::Pss || hash == nullptr) return CKR_MECHANISM_INVALID;
    Secret<kSha512Size> salt;
    if (!salt.resize(request.data.size())) return CKR_DATA_LEN_RANGE;
    if (!salt.empty()) VX_TRY(rngGetBytes(salt.bytes()));
    Buffer block;
    VX_TRY(block.resize((size_t{key.keySize} + 7) / 8));
    const VxResult encoded = pssEncode(hash, request.data, salt.view(), key.keySize, block.bytes());
    if (encoded == VXR_BAD_ARGUMENT) return CKR_DATA_LEN_RANGE;
    VX_TRY(encoded);
    VX_TRY(nrv_ensureLoginRole(ctx, key.role));
    return nrvnet_realPrivateKeyDecrypt(ctx, key.keyId, key.keySpec, block.view(), signature);
}

}  // namespace

VxResult nrv_Sign(NrvContext& ctx, const SignRequest& request, MutableBytes output, size_t& written) {
    LogScope log(
        kModule, __func__,
        {logHex("objectID", request.handle), logHex("mechanism", request.mechanism), logInt("algo", request.algo),
         logInt("inLen", request.input.size()), logInt("outLen", output.size())});
    ContainerKey key;
    VX_TRY(log, nrvKeyOfHandle(ctx, request.handle, key));

    Buffer signature;
    bool loggedOut = false;
    VxResult result = signByMechanism(ctx, request, key, signature, loggedOut);
    if (!loggedOut) result = nrvAfterUse(ctx, request.handle, key.role, result);
    VX_TRY(log, result);

    written = signature.size();
    if (!copyBytes(output, signature.view())) return log.fail(CKR_BUFFER_TOO_SMALL, "Output buffer too small");
    return log.leave(VXR_OK);
}

VxResult nrv_PrivateKeySign(NrvContext& ctx, const KeyUseRequest& request, Buffer& signature) {
    LogScope log(
        kModule, __func__,
        {logHex("handle", request.handle), logInt("paddingType", request.padding), logInt("algo", request.algo)});
    if (ctx.facts.isNet) return log.leave(nrvnet_PrivateKeySign(ctx, request, signature));
    // Whatever the card was in before, the signature leaves no session of its own behind.
    SmScope sm(ctx);
    sm.closeAtEnd();

    ContainerKey key;
    VX_TRY(log, nrvKeyOfHandle(ctx, request.handle, key));

    Buffer hash;
    const ByteView prefix = legacyDigestInfoPrefix(request.algo);
    if (!prefix.empty() && request.padding == Padding::Pss) return log.leave(CKR_MECHANISM_INVALID);
    VX_TRY(log, hash.assign(prefix));
    VX_TRY(log, hash.append(request.data));

    const CardSignature card = {.key = key,
                                .hash = hash.view(),
                                .algorithm = referenceOf(key, request.padding, request.algo),
                                .shown = request.shown};
    return log.leave(nrvSignOnCard(ctx, card, signature));
}
