#include "Norvane/keys/key_object.h"

#include "Norvane/card/config_files.h"
#include "Norvane/containers/static_keys.h"
#include "Norvane/context.h"
#include "Norvane/fs/access.h"
#include "Norvane/keys/key_blob.h"
#include "Norvane/keys/key_generation.h"
#include "Norvane/link/mutual_auth.h"
#include "Norvane/link/transmit.h"
#include "Norvane/net/container_methods.h"
#include "Norvane/pin/change.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_info.h"
#include "PROPERTY/settings.h"
#include "log/log.h"
#include "windows/process.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

constexpr TlvTag kTagKeyTemplate = 0xB6;
constexpr TlvTag kTagPrivateReference = 0x84;
constexpr TlvTag kTagRsaSize = 0xDF25;
constexpr TlvTag kTagCurveSize = 0xDF34;
constexpr TlvTag kTagUsage = 0xDF26;
constexpr TlvTag kTagAccessConditions = 0x8C;
constexpr TlvTag kTagControlConditions = 0x9C;
constexpr TlvTag kTagKeyOptions = 0xDF31;
constexpr TlvTag kTagTouchSense = 0xDF33;

constexpr uint8_t kYes = 0x55;
constexpr uint8_t kNo = 0xAA;

constexpr uint8_t kAccessModeAll = 0xFF;
constexpr uint8_t kLoginOf = 0x10;
// A login of the user or the administrator, or of the administrator alone.
constexpr uint8_t kUserOrAdministrator = 0x18;
constexpr uint8_t kAdministrator = 0x12;

// Positions of the conditions that the role's login or its manager guard.
enum class Guard : uint8_t { Manager, Role, None };
constexpr Guard kGuards[7] = {Guard::Manager, Guard::Manager, Guard::None, Guard::Role,
                              Guard::Manager, Guard::Role,    Guard::None};

// Who may delete, make and reload a key of another role than the user's.
uint8_t managerCondition(const NrvContext& ctx, NrvRole role) {
    if (role == NrvRole::User || propIsOn("LegacyKeyAC") || isCertTestProcess()) return kUserOrAdministrator;
    if (ctx.facts.role3ChallengeResponse || ctx.facts.role3ConfigCreated) return kAdministrator;
    return propIsOn("ForceNewKeyAC") ? kAdministrator : kUserOrAdministrator;
}

VxResult overwriteStaticKey(NrvContext& ctx, const StaticKeyRecord& record) {
    LogScope log(kModule, __func__, {logHex("keyId", record.keyId), logInt("keySize", record.keySize)});
    VX_TRY(log, nrv_ensureLoginRole(ctx, record.roleId));
    SmScope sm(ctx);
    VX_TRY(log, sm.open());
    Buffer zeros;
    if (record.alg != 0) {
        VX_TRY(log, zeros.resize(ecBlobSize(ecCoordinateBytes(record.keySize))));
        zeros[0] = 0x04;
        return log.leave(nrv_importECCKeyPair(ctx, record.keyId, record.keySize, zeros.view()));
    }
    // A blob of zeros but for the public exponent 65537, which the card wants to be there.
    VX_TRY(log, zeros.resize(rsaBlobSize(record.keySize / 16U)));
    zeros[zeros.size() - 3] = 0x01;
    zeros[zeros.size() - 1] = 0x01;
    return log.leave(nrv_importFullRSAKeyPair(ctx, record.keyId, zeros.view()));
}

}  // namespace

bool nrv_keyAcBit(const KeyContainerConfig& config, KeyUsage usage) {
    return ((usage == KeyUsage::Signature ? config.signature : config.exchange) & 0x01) != 0;
}

VxResult nrv_buildKeyAccessConditions(NrvContext& ctx, NrvRole role, KeyAcSet set, KeyAccessConditions& out) {
    SmAccessInfo info;
    VX_TRY(nrv_GetSMACInfo(ctx, info));
    const auto roleCondition = static_cast<uint8_t>(kLoginOf | nrv_roleToPinId(role));
    const uint8_t manager = managerCondition(ctx, role);
    out[0] = kAccessModeAll;
    for (size_t position = 1; position <= std::size(kGuards); ++position) {
        // Each position has a pair of base bytes: the first for the access conditions, the second for the control set.
        const uint8_t base = info[2 * position - 1 + valueOf(set)];
        switch (kGuards[position - 1]) {
            case Guard::Manager: out[position] = base | manager; break;
            case Guard::Role: out[position] = base | roleCondition; break;
            case Guard::None: out[position] = base; break;
        }
    }
    return VXR_OK;
}

VxResult nrv_setKeyRole(NrvContext& ctx, uint8_t keyId, NrvRole role) {
    LogScope log("nrv_pin", __func__, {logHex("keyId", keyId), logHex("role", role)});
    // A role without a PIN is no condition at all.
    bool withoutPin = false;
    VX_TRY(log, nrv_isRolePinType(ctx, role, PinType::NoPin, withoutPin));
    const NrvRole bound = withoutPin ? NrvRole::None : role;
    KeyAccessConditions access{};
    KeyAccessConditions control{};
    VX_TRY(log, nrv_buildKeyAccessConditions(ctx, bound, KeyAcSet::Access, access));
    VX_TRY(log, nrv_buildKeyAccessConditions(ctx, bound, KeyAcSet::Control, control));
    Apdu apdu = nrvCommand(ctx, Ins::PutData, 0x00, 0xFF);
    apdu.openTag(kTagKeyTemplate).addInnerTagByte(kTagPrivateReference, keyId);
    apdu.openInnerTag(kTagAccessConditions, access).openInnerTag(kTagControlConditions, control);
    return log.leave(nrvApduSend(ctx, Sm::Case3, apdu));
}

VxResult nrv_createKeyPairObject(NrvContext& ctx, KeyId keyId, uint16_t keySize, KeySpec keySpec) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId), logInt("keySize", keySize), logInt("keySpec", keySpec)});
    // What can fail without the card's doing comes before the old key goes.
    KeyAccessConditions access{};
    KeyAccessConditions control{};
    VX_TRY(log, nrv_buildKeyAccessConditions(ctx, NrvRole::User, KeyAcSet::Access, access));
    VX_TRY(log, nrv_buildKeyAccessConditions(ctx, NrvRole::User, KeyAcSet::Control, control));
    (void)(ctx.facts.isStaticProfile ? nrv_clearKeyPairObject(ctx, keyId, false) : nrv_deleteKeyPairObject(ctx, keyId));

    const KeyUsage usage = usageOf(keySpec);
    Apdu apdu = nrvCommand(ctx, Ins::PutData, 0x00, 0xFF, kLeMax);
    apdu.openTag(kTagKeyTemplate).addInnerTagByte(kTagPrivateReference, keyId);
    apdu.addTagWord(isEcKeySpec(keySpec) ? kTagCurveSize : kTagRsaSize, keySize);
    apdu.addTagByte(kTagUsage, valueOf(usage));
    apdu.openTag(kTagAccessConditions, access).openTag(kTagControlConditions, control);
    apdu.addTagByte(kTagKeyOptions, 0x00);
    KeyContainerConfig config;
    if (nrv_getKeyContainerConfig(ctx, config) == VXR_OK) {
        const bool touch = nrv_keyAcBit(config, usage) && !propIsOn("ForceCreateWithoutTouchSens");
        apdu.addTagByte(kTagTouchSense, touch ? kYes : kNo);
    }
    return log.leave(nrvApduSend(ctx, Sm::Required | Sm::Case3, apdu));
}

VxResult nrv_deleteKeyPairObject(NrvContext& ctx, KeyId keyId) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId)});
    // The .NET card's key id is the container's index, and its keys go with the container.
    if (ctx.facts.isNet) return log.leave(nrvnet_deleteCAPIContainer(ctx, keyId));
    for (const char* entry : {"pubm_%X", "isTS_%X", "isKG_%X"}) nrv_dropCached(ctx, cacheName(entry, keyId));
    Apdu apdu = nrvCommand(ctx, Ins::DeleteKey, 0x00, 0x00);
    apdu.openTag(kTagKeyTemplate).addInnerTagByte(kTagPrivateReference, keyId);
    VX_TRY(log, nrvApduTransmit(ctx, Sm::Case3, apdu));
    if (apdu.sw == Sw::ReferenceNotFound) return log.leave(VXR_OK);
    return log.leave(apduStatusToError(apdu.sw));
}

VxResult nrv_clearKeyPairObject(NrvContext& ctx, KeyId keyId, bool cacheOnly) {
    LogScope log(kModule, __func__, {logHex("keyId", keyId), logInt("cacheOnly", cacheOnly)});
    nrv_dropCached(ctx, cacheName("pubm_%X", keyId));
    if (cacheOnly) return log.leave(VXR_OK);
    StaticKeyRecord record;
    VX_TRY(log, nrv_getStaticKeyBy(ctx, {.keyId = keyId}, record));
    if (record.keySpec == KeySpec::None) return log.leave(VXR_OK);
    return log.leave(overwriteStaticKey(ctx, record));
}
