#include "Norvane/keys/sign.h"

#include "CRYPTO/random.h"
#include "CRYPTO/rsa_padding.h"
#include "Norvane/context.h"
#include "Norvane/keys/security_operations.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/net/container_methods.h"
#include "Norvane/pin/login.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

// A signature on its way to the card: the key, as the caller found it, what is signed, and the facts of its hash.
struct Signing {
    const CardKey& key;
    Padding padding = Padding::None;
    HashAlgo algo = HashAlgo::None;
    ByteView data;
    PkcsTemplate* shown = nullptr;  // what a sign-what-you-see reader is to show
};

// The reference with which the card signs a hash: it adds the DigestInfo or the PSS padding itself.
uint8_t referenceOf(const ContainerKey& key, Padding padding, HashAlgo algo) {
    const HashFacts* hash = hashFactsOf(algo);
    if (hash == nullptr) return kSignAsGiven;
    if (key.keyAlg == KeyAlg::Ec) return hash->ecdsa;
    return padding == Padding::Pss ? hash->pss : hash->pkcs1;
}

// An ECDSA hash is signed at the length of the shortest SHA hash that holds it, padded in front with zeros. A FIPS
// card of level 3 signs nothing with SHA-1.
VxResult ecdsaHashFor(const NrvContext& ctx, size_t length, const HashFacts*& hash) {
    const bool noSha1 = ctx.facts.isFIPS && ctx.facts.fipsLevel() >= 3;
    for (const HashFacts& size : knownHashes()) {
        if (size.algo == HashAlgo::Sha1 && noSha1) continue;
        if (length <= size.length) {
            hash = &size;
            return VXR_OK;
        }
    }
    return CKR_DATA_LEN_RANGE;
}

bool refusesEcdsaSha1(const NrvContext& ctx) {
    return ctx.facts.appVersion.is(4, 3) && ctx.facts.isFipsLevel3();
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
VxResult nrvnet_PrivateKeySign(NrvContext& ctx, const Signing& signing, Buffer& signature) {
    const HashBinding hash = pssHashOf(signing.algo);
    if (signing.key.keyAlg != KeyAlg::Rsa || signing.padding != Padding::Pss || hash == nullptr) {
        return CKR_MECHANISM_INVALID;
    }
    Secret<kSha512Size> salt;
    if (!salt.resize(signing.data.size())) return CKR_DATA_LEN_RANGE;
    if (!salt.empty()) VX_TRY(rngGetBytes(salt.bytes()));
    Buffer block;
    VX_TRY(block.resize(modulusBytes(signing.key)));
    const VxResult encoded = pssEncode(hash, signing.data, salt.view(), signing.key.keySize, block.bytes());
    if (encoded == VXR_BAD_ARGUMENT) return CKR_DATA_LEN_RANGE;
    VX_TRY(encoded);
    VX_TRY(nrv_ensureLoginRole(ctx, signing.key.role));
    return nrvnet_realPrivateKeyDecrypt(ctx, signing.key.keyId, signing.key.keySpec, block.view(), signature);
}

// The signature of a hash, or for MD2, MD4 and MD5 of their DigestInfo, with the scheme of the padding: PSS,
// PKCS #1, or for an elliptic-curve key ECDSA.
VxResult nrv_PrivateKeySign(NrvContext& ctx, const Signing& signing, Buffer& signature) {
    LogScope log(
        kModule, __func__,
        {logHex("handle", signing.key.handle), logInt("paddingType", signing.padding), logInt("algo", signing.algo)});
    if (ctx.facts.isNet) return log.leave(nrvnet_PrivateKeySign(ctx, signing, signature));
    // Whatever the card was in before, the signature leaves no session of its own behind.
    SmScope sm(ctx);
    sm.closeAtEnd();

    Buffer hash;
    const ByteView prefix = legacyDigestInfoPrefix(signing.algo);
    if (!prefix.empty() && signing.padding == Padding::Pss) return log.leave(CKR_MECHANISM_INVALID);
    VX_TRY(log, hash.assign(prefix));
    VX_TRY(log, hash.append(signing.data));

    const CardSignature card = {.key = signing.key,
                                .hash = hash.view(),
                                .algorithm = referenceOf(signing.key, signing.padding, signing.algo),
                                .shown = signing.shown};
    return log.leave(nrvSignOnCard(ctx, card, signature));
}

// The .NET card signs the block as the raw private-key operation.
VxResult signBlockOnNet(NrvContext& ctx, const Signing& signing, Buffer& signature) {
    // Traces show this step under the name of the card's raw operation.
    LogScope log(
        kModule, "nrvnet_PrivateKeyDecrypt",
        {logHex("handle", signing.key.handle), logInt("paddingType", signing.padding), logInt("algo", signing.algo)});
    if (signing.data.size() != modulusBytes(signing.key)) return log.leave(CKR_DATA_LEN_RANGE);
    VX_TRY(log, nrv_ensureLoginRole(ctx, signing.key.role));
    Buffer result;
    VX_TRY(log, nrvnet_realPrivateKeyDecrypt(ctx, signing.key.keyId, signing.key.keySpec, signing.data, result));
    signature = std::move(result);
    return log.leave(VXR_OK);
}

// A block of the modulus' length that the caller padded. When it holds the PKCS #1 padding and DigestInfo of a hash
// that the card knows, the card is given the hash alone and adds the padding itself; otherwise it signs the block as
// it is.
VxResult signBlock(NrvContext& ctx, const Signing& signing, Buffer& signature) {
    if (ctx.facts.isNet) return signBlockOnNet(ctx, signing, signature);
    // Traces show this step under the name of the card's raw operation, with the flag that made it a signature.
    LogScope log(kModule, "nrvmd_PrivateKeyDecrypt",
                 {logHex("handle", signing.key.handle), logInt("paddingType", signing.padding),
                  logInt("algo", signing.algo), logInt("sign", true)});
    if (signing.data.size() != modulusBytes(signing.key)) return log.leave(CKR_DATA_LEN_RANGE);
    CardSignature card = {.key = signing.key,
                          .hash = signing.data,
                          .algorithm = kSignAsGiven,
                          .route = HashRoute::RawBlock,
                          .shown = signing.shown};
    if (signing.padding == Padding::Pkcs1) {
        const std::optional<PaddedHash> padded = findPaddedHash(signing.data, propIsOn("ToleranceHASHOID"));
        if (padded) {
            log.message(padded->found);
            card.hash = padded->hash;
            card.algorithm = padded->reference;
        }
    }
    return log.leave(nrvSignOnCard(ctx, card, signature));
}

VxResult signPkcs1(NrvContext& ctx, const Signing& signing, Buffer& signature) {
    Buffer block;
    VX_TRY(block.resize(modulusBytes(signing.key)));
    // Data that leave no room for the padding are the caller's mistake.
    if (pkcs1Type1Pad(signing.data, block.bytes()) != VXR_OK) return CKR_DATA_LEN_RANGE;
    Signing padded = signing;
    padded.data = block.view();
    return signBlock(ctx, padded, signature);
}

VxResult signEcdsa(NrvContext& ctx, const Signing& signing, Mechanism mechanism, Buffer& signature) {
    HashAlgo algo = HashAlgo::Sha1;
    Buffer hash;
    if (mechanism == CKM_ECDSA) {
        const HashFacts* size = nullptr;
        VX_TRY(ecdsaHashFor(ctx, signing.data.size(), size));
        algo = size->algo;
        VX_TRY(hash.resize(size->length - signing.data.size()));
    }
    if (algo == HashAlgo::Sha1 && refusesEcdsaSha1(ctx)) return CKR_MECHANISM_INVALID;
    VX_TRY(hash.append(signing.data));
    Signing ecdsa = signing;
    ecdsa.padding = Padding::None;
    ecdsa.algo = algo;
    ecdsa.data = hash.view();
    return nrv_PrivateKeySign(ctx, ecdsa, signature);
}

// A PSS hash of an unusual length is of the caller's algorithm.
HashAlgo pssHashOfLength(size_t length, HashAlgo otherwise) {
    const HashFacts* hash = hashFactsOfLength(length);
    return hash != nullptr ? hash->algo : otherwise;
}

VxResult signPss(NrvContext& ctx, const Signing& signing, HashAlgo algo, Buffer& signature) {
    Signing pss = signing;
    pss.padding = Padding::Pss;
    pss.algo = algo;
    return nrv_PrivateKeySign(ctx, pss, signature);
}

VxResult signByMechanism(NrvContext& ctx, const SignRequest& request, Buffer& signature) {
    Signing signing = {.key = request.key,
                       .padding = Padding::Pkcs1,
                       .algo = request.algo,
                       .data = request.input,
                       .shown = request.shown};
    switch (request.mechanism) {
        case CKM_RSA_PKCS: return signPkcs1(ctx, signing, signature);
        case CKM_RSA_X_509: return signBlock(ctx, signing, signature);
        case CKM_RSA_PKCS_OAEP: signing.padding = Padding::Oaep; return signBlock(ctx, signing, signature);
        case CKM_RSA_PKCS_PSS:
            return signPss(ctx, signing, pssHashOfLength(request.input.size(), request.algo), signature);
        case CKM_SHA1_RSA_PKCS_PSS: return signPss(ctx, signing, HashAlgo::Sha1, signature);
        case CKM_SHA256_RSA_PKCS_PSS: return signPss(ctx, signing, HashAlgo::Sha256, signature);
        case CKM_SHA384_RSA_PKCS_PSS: return signPss(ctx, signing, HashAlgo::Sha384, signature);
        case CKM_SHA512_RSA_PKCS_PSS: return signPss(ctx, signing, HashAlgo::Sha512, signature);
        case CKM_ECDSA:
        case CKM_ECDSA_SHA1: return signEcdsa(ctx, signing, request.mechanism, signature);
        default: return CKR_MECHANISM_INVALID;
    }
}

}  // namespace

VxResult nrv_Sign(NrvContext& ctx, const SignRequest& request, MutableBytes output, size_t& written) {
    LogScope log(
        kModule, __func__,
        {logHex("objectID", request.key.handle), logHex("mechanism", request.mechanism), logInt("algo", request.algo),
         logInt("inLen", request.input.size()), logInt("outLen", output.size())});
    Buffer signature;
    const VxResult result = signByMechanism(ctx, request, signature);
    VX_TRY(log, nrvAfterUse(ctx, request.key, result));

    written = signature.size();
    if (!copyBytes(output, signature.view())) return log.fail(CKR_BUFFER_TOO_SMALL, "Output buffer too small");
    return log.leave(VXR_OK);
}
