#include "Norvane/keys/agreement.h"

#include "Norvane/containers/key_numbering.h"
#include "Norvane/keys/security_operations.h"
#include "Norvane/pin/login.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

constexpr uint8_t kPointFollows = 0x00;
constexpr uint8_t kUncompressedPoint = 0x04;
constexpr uint32_t kAgreementEvent = 0x80000;

}  // namespace

VxResult nrv_constructDHAgreement(NrvContext& ctx, NrvObjectHandle handle, ByteView peer, MutableBytes secret,
                                  size_t& written) {
    LogScope log(kModule, __func__, {logHex("handle", handle), logBytes("peer", peer)}, LogLayer::Token);
    if (peer.empty() || peer.size() % 2 != 0) return log.fail(CKR_ARGUMENTS_BAD, "Invalid public key");

    // A handle that names no key spec means the container's exchange key, or else its signature key.
    const KeySpec named = keySpecOf(handle);
    const KeyLookup lookup = {.container = indexOf(handle),
                              .keySpec = named == KeySpec::None ? KeySpec::Any : named,
                              .checkUsed = true,
                              .isUsed = true};
    ContainerKey key;
    VX_TRY(log, nrv_getKeyId(ctx, lookup, key));
    if (!isEcKeySpec(key.keySpec)) return log.fail(CKR_ARGUMENTS_BAD, "Not an elliptic-curve key");

    VX_TRY(log, nrv_ensureLoginRole(ctx, key.role));
    VX_TRY(log, nrvChooseKey(ctx, KeyTemplate::Confidentiality, key.keyId, std::nullopt));
    Buffer point;
    VX_TRY(log, point.assign({&kUncompressedPoint, 1}));
    VX_TRY(log, point.append(peer));
    Buffer shared;
    VX_TRY(log, nrvDecipher(ctx, kPointFollows, point.view(), kAgreementEvent, shared));
    if (!copyBytes(secret, shared.view())) return log.fail(CKR_HOST_MEMORY, "Output buffer too small");
    written = shared.size();
    log.add({logSecretBytes("secret", shared.view())});
    return log.leave(VXR_OK);
}
