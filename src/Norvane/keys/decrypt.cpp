#include "Norvane/keys/decrypt.h"

#include <algorithm>

#include "Norvane/context.h"

#include "Norvane/keys/key_use.h"
#include "Norvane/keys/security_operations.h"
#include "Norvane/net/container_methods.h"
#include "Norvane/pin/login.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

constexpr uint8_t kPkcs1Decryption = 0x1A;
constexpr uint8_t kRsaBlockFollows = 0x81;
constexpr uint32_t kDecipherEvent = 0x200;

// What the card's padding of a decrypted PKCS #1 message is rebuilt with: any bytes but 00 would do.
constexpr uint8_t kRebuiltPadding = 0x11;
constexpr size_t kType2Overhead = 3;  // 00 02 .. 00

// A hash that the card does not know for OAEP is SHA-1's.
uint8_t oaepReference(HashAlgo algo) {
    const HashFacts* hash = hashFactsOf(algo);
    return hash != nullptr ? hash->oaep : hashFactsOf(HashAlgo::Sha1)->oaep;
}

// The card strips the PKCS #1 padding; the caller expects to strip it itself.
VxResult rebuildType2Block(size_t blockSize, Buffer& message) {
    if (message.size() + kType2Overhead > blockSize) return CKR_DEVICE_ERROR;
    Buffer block;
    VX_TRY(block.resize(blockSize));
    const size_t fill = blockSize - kType2Overhead - message.size();
    block[1] = 0x02;
    std::fill_n(block.begin() + 2, fill, kRebuiltPadding);
    std::copy(message.begin(), message.end(), block.begin() + 2 + fill + 1);
    message = std::move(block);
    return VXR_OK;
}

VxResult decipherBlock(NrvContext& ctx, const KeyUseRequest& request, const ContainerKey& key, Buffer& output) {
    LogScope log(kModule, __func__);
    const uint8_t reference = request.padding == Padding::Oaep ? oaepReference(request.algo) : kPkcs1Decryption;
    VX_TRY(log, nrv_ensureLoginRole(ctx, key.role));
    VX_TRY(log, nrvChooseKey(ctx, KeyTemplate::Confidentiality, key.keyId, reference));
    Buffer message;
    VX_TRY(log, nrvDecipher(ctx, kRsaBlockFollows, request.data, kDecipherEvent, message));
    if (request.padding == Padding::Pkcs1) VX_TRY(log, rebuildType2Block(modulusBytes(key), message));
    output = std::move(message);
    return log.leave(VXR_OK);
}

// The trace keeps its "sign" argument, which is 0 here: a signature takes a road of its own.
VxResult nrvmd_PrivateKeyDecrypt(NrvContext& ctx, const KeyUseRequest& request, Buffer& output) {
    LogScope log(kModule, __func__,
                 {logHex("handle", request.handle), logInt("paddingType", request.padding),
                  logInt("algo", request.algo), logInt("sign", false)});
    CardKey key;
    VX_TRY(log, nrvKeyOfHandle(ctx, request.handle, key));
    VxResult result = CKR_DATA_LEN_RANGE;
    if (request.data.size() == modulusBytes(key)) result = decipherBlock(ctx, request, key, output);
    return log.leave(nrvAfterUse(ctx, key, result));
}

// The .NET card has the raw private-key operation alone: what it deciphers leaves with its padding.
VxResult nrvnet_PrivateKeyDecrypt(NrvContext& ctx, const KeyUseRequest& request, Buffer& output) {
    LogScope log(
        kModule, __func__,
        {logHex("handle", request.handle), logInt("paddingType", request.padding), logInt("algo", request.algo)});
    CardKey key;
    VX_TRY(log, nrvKeyOfHandle(ctx, request.handle, key));
    VxResult result = VXR_OK;
    if (request.padding != Padding::Pss && request.data.size() != modulusBytes(key)) result = CKR_DATA_LEN_RANGE;
    if (result == VXR_OK) result = nrv_ensureLoginRole(ctx, key.role);
    Buffer plain;
    if (result == VXR_OK) result = nrvnet_realPrivateKeyDecrypt(ctx, key.keyId, key.keySpec, request.data, plain);
    if (result == VXR_OK) output = std::move(plain);
    return log.leave(nrvAfterUse(ctx, key, result));
}

}  // namespace

VxResult nrv_PrivateKeyDecrypt(NrvContext& ctx, const KeyUseRequest& request, Buffer& output) {
    if (ctx.facts.isNet) return nrvnet_PrivateKeyDecrypt(ctx, request, output);
    return nrvmd_PrivateKeyDecrypt(ctx, request, output);
}
