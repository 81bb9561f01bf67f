#include "Norvane/keys/key_info.h"

#include "Norvane/card/card_props.h"
#include "Norvane/containers/static_keys.h"
#include "Norvane/net/container_methods.h"
#include "PROPERTY/settings.h"
#include "data/constants.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_Keys";

constexpr uint32_t kLargestRsaMadeOnCard = 4096;
constexpr uint32_t kRsaIncrement = 1024;
constexpr uint32_t kFipsLeastRsa = 2048;
constexpr uint32_t kLargestCurve = 521;
constexpr uint32_t kUnsupportedKeyType = 0x23;
constexpr uint32_t kAnySlot = 0xFFFFFFFF;

constexpr NrvRole kSizeRoles = NrvRole::User | NrvRole::Role3;

bool isFipsRsaCard(const NrvContext& ctx) {
    const AppletVersion& applet = ctx.facts.appVersion;
    return applet.is(4, 3) && applet.build >= 5 && ctx.facts.isFipsLevel3();
}

VxResult limitsFromCardProps(NrvContext& ctx, KeyAlg alg, KeySizeLimits& limits) {
    CardPropertiesRecord props;
    VX_TRY(nrv_readCardProps(ctx, props));
    const CardKeySizes& sizes = alg == KeyAlg::Rsa ? props.rsa : props.ec;
    limits = {.min = sizes.minimum,
              .max = sizes.maximum,
              .minGen = sizes.minimum,
              .maxGen = sizes.maximum,
              .increment = sizes.increment};
    if (alg == KeyAlg::Rsa && isFipsRsaCard(ctx)) limits.min = limits.minGen = limits.max = kFipsLeastRsa;
    return VXR_OK;
}

VxResult limitsFromStaticKeys(NrvContext& ctx, NrvRole roles, KeyAlg alg, KeySizeLimits& limits) {
    StaticKeyTable table;
    VX_TRY(nrv_getStaticKeyInfo(ctx, table));
    limits = {};
    for (const StaticKeyRecord& record : table) {
        const bool isRsa = record.alg == 0;
        if (isRsa != (alg == KeyAlg::Rsa) || !has(roles, record.roleId)) continue;
        if (limits.min == 0 || record.keySize < limits.min) limits.min = record.keySize;
        if (record.keySize > limits.max) limits.max = record.keySize;
    }
    limits.minGen = limits.min;
    limits.maxGen = limits.max;
    return VXR_OK;
}

void clampLimits(const NrvContext& ctx, KeyAlg alg, KeySizeLimits& limits) {
    if (alg == KeyAlg::Rsa) {
        limits.increment = kRsaIncrement;
        if (isFipsRsaCard(ctx)) return;
        if (limits.minGen > kLargestRsaMadeOnCard) {
            limits.minGen = limits.maxGen = 0;
        } else if (limits.max > kLargestRsaMadeOnCard) {
            limits.maxGen = kLargestRsaMadeOnCard;
        }
    } else if (limits.max > kLargestCurve) {
        limits.max = limits.maxGen = kLargestCurve;
    }
}

// The roles whose keys count: on a slot provider that offers one slot per role, those of this slot.
NrvRole sizeRoles(const NrvContext& ctx) {
    if (!propIsOn("MultiSlotSupport")) return kSizeRoles;
    uint32_t connected = kAnySlot;
    if (vxPropGetInt("ConnectedSlot", connected) != VXR_OK || connected == kAnySlot) return kSizeRoles;
    return connected == static_cast<uint32_t>(ctx.slot.index) ? NrvRole::User : NrvRole::Role3;
}

bool allZero(const KeySizeLimits& limits) {
    return limits.min == 0 && limits.max == 0 && limits.minGen == 0 && limits.maxGen == 0;
}

VxResult rsaKeyInfo(NrvContext& ctx, KeySizeInfo& info) {
    KeySizeLimits limits;
    VX_TRY(nrv_getKeyMinMax(ctx, sizeRoles(ctx), KeyAlg::Rsa, limits));
    if (allZero(limits)) return CKR_MECHANISM_INVALID;
    info.minSize = limits.minGen;
    info.maxSize = limits.maxGen;
    info.step = limits.increment;

    const NrvCardFacts& facts = ctx.facts;
    const bool noPss = facts.isVirtual && propIsOn("DisableNRVVRsaPSS");
    const bool noOaep = facts.isVirtual && propIsOn("DisableNRVVRsaOAEP");
    const HwScheme pkcs1 = HwScheme::Pkcs1Digest | HwScheme::Pkcs1;
    info.hwSign = HwScheme::Pkcs1Digest | HwScheme::Raw | HwScheme::Pss | HwScheme::Pkcs1;
    info.hwDecrypt = HwScheme::Pkcs1Digest | HwScheme::Raw | HwScheme::Oaep | HwScheme::Pkcs1;
    if (noPss) info.hwSign = pkcs1;
    if (noOaep) info.hwDecrypt = pkcs1;
    if (facts.isPlusCard && facts.appVersion.minor >= 5) {
        info.hwSign = noPss ? pkcs1 : HwScheme::Pkcs1Digest | HwScheme::Pss | HwScheme::Pkcs1;
        info.hwDecrypt = noOaep ? pkcs1 : HwScheme::Pkcs1Digest | HwScheme::Oaep | HwScheme::Pkcs1;
        if (facts.isFipsLevel3()) info.hwDecrypt = noOaep ? HwScheme::None : HwScheme::Oaep;
    }
    info.noRsaRaw = false;
    info.generatesOnCard = true;
    return VXR_OK;
}

VxResult ecKeyInfo(NrvContext& ctx, KeySizeInfo& info) {
    KeySizeLimits limits;
    VX_TRY(nrv_getKeyMinMax(ctx, sizeRoles(ctx), KeyAlg::Ec, limits));
    if (allZero(limits)) return CKR_MECHANISM_INVALID;
    info.minSize = limits.minGen;
    info.maxSize = limits.maxGen;
    info.step = limits.increment;
    info.hwSign = HwScheme::Ecdsa;
    info.hwDerive = HwScheme::Ecdh;
    info.generatesOnCard = true;
    return VXR_OK;
}

}  // namespace

VxResult nrv_getKeyMinMax(NrvContext& ctx, NrvRole roles, KeyAlg alg, KeySizeLimits& limits) {
    LogScope log(kModule, __func__, {logHex("roleMask", roles), logInt("alg", alg)});
    KeySizeLimits found;
    if (ctx.facts.isPlusCard) {
        VX_TRY(log, limitsFromCardProps(ctx, alg, found));
    } else {
        VX_TRY(log, limitsFromStaticKeys(ctx, roles, alg, found));
    }
    clampLimits(ctx, alg, found);
    log.add({logInt("*min", found.min), logInt("*max", found.max), logInt("*minGen", found.minGen),
             logInt("*maxGen", found.maxGen), logInt("*increment", found.increment)});
    limits = found;
    return log.leave(VXR_OK);
}

namespace {

// The .NET card signs and deciphers raw blocks only, and has no elliptic curves.
VxResult nrvnet_getKeyInfo(NrvContext& ctx, KeySizeInfo& info) {
    switch (info.keyType) {
        case CKK_RSA: {
            NetKeySizes sizes;
            VX_TRY(nrvnet_queryKeySizes(ctx, sizes));
            info.minSize = sizes.minimum;
            info.maxSize = sizes.maximum;
            info.step = sizes.increment;
            info.hwSign = HwScheme::Raw;
            info.hwDecrypt = HwScheme::Raw;
            info.noRsaRaw = false;
            info.generatesOnCard = propGetIntOrZero("DotNetOBKGType") == 0;
            return VXR_OK;
        }
        case CKK_EC:
        case kUnsupportedKeyType: return CKR_MECHANISM_INVALID;
        case CKK_GENERIC_SECRET: info.generatesOnCard = !ctx.facts.isFIPS; return VXR_OK;
        default: return VXR_OK;
    }
}

}  // namespace

VxResult nrv_getKeyInfo(NrvContext& ctx, KeySizeInfo& info) {
    LogScope log(kModule, __func__, {logHex("ki->keyType", info.keyType)});
    VxResult result = VXR_OK;
    if (ctx.facts.isNet) {
        result = nrvnet_getKeyInfo(ctx, info);
        log.add({logHex("ki->hwSign", info.hwSign), logHex("ki->hwDecrypt", info.hwDecrypt),
                 logInt("ki->noRsaRaw", info.noRsaRaw)});
        return log.leave(result);
    }
    switch (info.keyType) {
        case CKK_RSA: result = rsaKeyInfo(ctx, info); break;
        case CKK_EC: result = ecKeyInfo(ctx, info); break;
        case CKK_GENERIC_SECRET: {
            const AppletVersion& applet = ctx.facts.appVersion;
            info.generatesOnCard = !ctx.facts.isFIPS || (applet.is(4, 3) && applet.build >= 5) || applet.isModernPlus();
            break;
        }
        case kUnsupportedKeyType: result = CKR_MECHANISM_INVALID; break;
        default: break;
    }
    log.add({logHex("ki->hwSign", info.hwSign), logHex("ki->hwDecrypt", info.hwDecrypt),
             logHex("ki->hwDerive", info.hwDerive), logInt("ki->noRsaRaw", info.noRsaRaw)});
    return log.leave(result);
}
