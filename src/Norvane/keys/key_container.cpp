#include "Norvane/keys/key_container.h"

#include <optional>

#include "CRYPTO/curves.h"
#include "Norvane/card/card_figures.h"
#include "Norvane/containers/container_changes.h"
#include "Norvane/containers/container_map.h"
#include "Norvane/containers/key_numbering.h"
#include "Norvane/containers/static_keys.h"
#include "Norvane/context.h"
#include "Norvane/keys/key_blob.h"
#include "Norvane/keys/key_generation.h"
#include "Norvane/keys/key_object.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/net/container_methods.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/login.h"
#include "TOOL/base/errors.h"
#include "log/log.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

// What a thread's last error says when a static profile refuses the key.
constexpr uint32_t kDetailStaticKeyRefused = 0xFF000027;
constexpr uint16_t kLargestKeyOfCcCards = 2048;
constexpr uint8_t kTakesAContainer = 0xFF;  // added to the count of free containers

// The checks that need no card: the size, and a blob that has the size.
VxResult checkRequest(const NewKey& key) {
    if (key.keySpec == KeySpec::None || key.keySpec == KeySpec::Any) return VXR_BAD_ARGUMENT;
    if (!nrv_isValidRole(key.role) || key.role == NrvRole::Admin) return CKR_TEMPLATE_INCONSISTENT;
    if (isEcKeySpec(key.keySpec)) {
        if (curveBitsOf(key.keySpec) != key.keySize || nrv_eccCurve_byBits(key.keySize) == nullptr) {
            return CKR_ARGUMENTS_BAD;
        }
        if (key.creation == KeyCreation::Import && key.blob.size() != ecBlobSize(ecCoordinateBytes(key.keySize))) {
            return CKR_ARGUMENTS_BAD;
        }
        return VXR_OK;
    }
    if (key.creation == KeyCreation::Import &&
        (key.keySize % 16 != 0 || key.blob.size() != rsaBlobSize(key.keySize / 16U))) {
        return CKR_ARGUMENTS_BAD;
    }
    return VXR_OK;
}

// A container that has a static key of this kind already keeps it, so that no key stays bound to a container that
// has forgotten it.
VxResult boundStaticKey(NrvContext& ctx, const NewKey& key, std::optional<StaticKeyRecord>& bound) {
    StaticKeyRecord record;
    const VxResult found = nrv_getStaticKeyBy(ctx, {.keySpec = key.keySpec, .container = key.container}, record);
    if (found == VXR_NOT_FOUND) return VXR_OK;
    VX_TRY(found);
    if (record.keySize == key.keySize) bound = record;
    return VXR_OK;
}

// On a static profile a new signature key of the user takes any free key of its kind, and with it that key's role.
VxResult findKeyId(NrvContext& ctx, const NewKey& key, KeyId& keyId, NrvRole& role) {
    const bool isStatic = ctx.facts.isStaticProfile;
    if (isStatic && isCertTestProcess() && key.role != NrvRole::User) return CKR_TEMPLATE_INCONSISTENT;
    std::optional<StaticKeyRecord> bound;
    if (isStatic) VX_TRY(boundStaticKey(ctx, key, bound));
    if (bound) {
        keyId = bound->keyId;
        role = bound->roleId;
        return VXR_OK;
    }
    const bool anyRole =
        isStatic && key.role == NrvRole::User && !isCertTestProcess() && usageOf(key.keySpec) == KeyUsage::Signature;
    const KeyIdQuery query = {.keySpec = key.keySpec,
                              .keySize = key.keySize,
                              .container = key.container,
                              .lookUpStatic = isStatic,
                              .roleFilter = anyRole ? NrvRole::None : key.role};
    NrvRole found = key.role;
    VX_TRY(nrv_getKeyId_md(ctx, query, keyId, &found));
    role = isStatic ? found : key.role;
    return VXR_OK;
}

// A plus card takes an encrypted key only into a key that has a value already: zeros, or the curve's domain.
VxResult prepareValue(NrvContext& ctx, const NewKey& key, KeyId keyId) {
    if (!ctx.facts.isPlusCard) return VXR_OK;
    if (isEcKeySpec(key.keySpec)) return nrv_importECCKeyPair(ctx, keyId, key.keySize, {});
    Buffer zeros;
    VX_TRY(zeros.resize(rsaBlobSize(key.keySize / 16U)));
    return nrv_importFullRSAKeyPair(ctx, keyId, zeros.view());
}

VxResult putValue(NrvContext& ctx, const NewKey& key, KeyId keyId) {
    const bool isEc = isEcKeySpec(key.keySpec);
    switch (key.creation) {
        case KeyCreation::Generate:
            return isEc ? nrv_generateECCKeyPair(ctx, keyId, key.keySize)
                        : nrv_generateRSAKeyPair(ctx, keyId, key.keySize, kRsaPublicExponent);
        case KeyCreation::Import:
            return isEc ? nrv_importECCKeyPair(ctx, keyId, key.keySize, key.blob)
                        : nrv_importFullRSAKeyPair(ctx, keyId, key.blob);
        case KeyCreation::Prepare: return prepareValue(ctx, key, keyId);
    }
    return VXR_BAD_ARGUMENT;
}

// From the key object on: every step that fails leaves the card without the key that it made.
VxResult makeKey(NrvContext& ctx, const NewKey& key, KeyId keyId, NrvRole role) {
    const bool isStatic = ctx.facts.isStaticProfile;
    if (isStatic) {
        VX_TRY(nrv_clearKeyPairObject(ctx, keyId, true));
    } else {
        VX_TRY(nrv_createKeyPairObject(ctx, keyId, key.keySize, key.keySpec));
    }
    VxResult result = putValue(ctx, key, keyId);
    if (result == VXR_OK && !isStatic && role != NrvRole::User) result = nrv_setKeyRole(ctx, keyId, role);
    if (result == VXR_OK) {
        const ContainerUpdate update = {
            .isUsed = true,
            .role = role,
            .generatedOnCard = key.creation == KeyCreation::Generate ? uint8_t{1} : uint8_t{0},
            .keySize = key.keySize,
            .keySpec = key.keySpec};
        result = nrv_setContainerInfo(ctx, key.container, update);
    }
    if (result == VXR_OK && isStatic) result = nrv_updateStaticKeyId(ctx, key.container, key.keySpec, keyId);
    if (result == VXR_OK) return VXR_OK;

    if (!isStatic) (void)nrv_deleteKeyPairObject(ctx, keyId);
    if (result == VXR_ACCESS_DENIED && isStatic) {
        setThreadLastError(LastCode::Detail, kDetailStaticKeyRefused);
        return CKR_TEMPLATE_INCONSISTENT;
    }
    return result;
}

VxResult createOnFileSystemCard(NrvContext& ctx, const NewKey& key, KeyId& keyId) {
    if (key.creation == KeyCreation::Generate && key.keySize > kLargestKeyOfCcCards && ctx.facts.isCC &&
        !ctx.facts.isCCplus) {
        return CKR_KEY_SIZE_RANGE;
    }
    VX_TRY(checkRequest(key));
    ContainersInfoRecord record;
    VX_TRY(nrv_getContainerInfo(ctx, key.container, record));
    if (nrv_isReadOnlyContainer(record)) return VXR_CONTAINER_READ_ONLY;
    ContainersMap map;
    VX_TRY(nrv_getContainersMap(ctx, map));
    KeyAccessConditions conditions{};
    VX_TRY(nrv_buildKeyAccessConditions(ctx, key.role, KeyAcSet::Access, conditions));

    KeyId id = 0;
    NrvRole role = key.role;
    VX_TRY(findKeyId(ctx, key, id, role));
    if (ctx.facts.isStaticProfile && role != NrvRole::User) VX_TRY(nrv_ensureLoginRole(ctx, role));

    SmScope sm(ctx);
    sm.closeAtEnd();
    VX_TRY(sm.open());
    VX_TRY(makeKey(ctx, key, id, role));
    sm.close();

    if (!record.is_used) {
        VX_TRY(nrv_addCardPropsCounter(ctx, kTakesAContainer));
        if (!ctx.facts.isStaticProfile) VX_TRY(nrv_updateFreeSpace(ctx, nrv_keyBlobSize(key.keySize)));
    }
    keyId = id;
    return VXR_OK;
}

// The .NET card makes the container and its key in one call; a key to come later needs nothing of it yet.
VxResult createOnNetCard(NrvContext& ctx, const NewKey& key, KeyId& keyId) {
    constexpr uint16_t kLargestGeneratedKey = 2048;
    if (key.creation == KeyCreation::Generate && key.keySize > kLargestGeneratedKey) return CKR_KEY_SIZE_RANGE;
    ContainersInfoRecord record;
    VX_TRY(nrv_getContainerInfo(ctx, key.container, record));
    ContainersMap map;
    VX_TRY(nrv_getContainersMap(ctx, map));
    const KeyId id = key.container;
    if (key.creation == KeyCreation::Prepare) {
        keyId = id;
        return VXR_OK;
    }
    const NetNewKey made = {.index = key.container,
                            .import = key.creation == KeyCreation::Import,
                            .spec = key.keySpec,
                            .bits = key.keySize,
                            .value = key.blob};
    VxResult result = VXR_OK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (key.role != NrvRole::User) {
            result = nrv_ensureLoginRole(ctx, key.role);
            if (result != VXR_OK) continue;
        }
        result = nrvnet_createCAPIContainer(ctx, made);
        if (result == VXR_OK || result == VXR_ACCESS_DENIED) break;
    }
    VX_TRY(result);
    const ContainerUpdate update = {.isUsed = true,
                                    .role = key.role,
                                    .generatedOnCard = key.creation == KeyCreation::Generate ? uint8_t{1} : uint8_t{0},
                                    .keySize = key.keySize,
                                    .keySpec = key.keySpec};
    VX_TRY(nrv_setContainerInfo(ctx, key.container, update));
    keyId = id;
    return VXR_OK;
}

}  // namespace

VxResult nrv_CreateContainer(NrvContext& ctx, const NewKey& key, KeyId& keyId) {
    LogScope log(kModule, __func__,
                 {logInt("container_index", key.container), logHex("role", key.role), logInt("keyImport", key.creation),
                  logInt("keySize", key.keySize), logInt("keySpec", key.keySpec)});
    VX_TRY(log, ctx.facts.isNet ? createOnNetCard(ctx, key, keyId) : createOnFileSystemCard(ctx, key, keyId));
    log.add({logHex("*keyId", keyId)});
    return log.leave(VXR_OK);
}
