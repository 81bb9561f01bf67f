// The token-information object, which tells what the card is and what it can do, and the CAPI object, which names its
// default key container.
#include "Norvane/card/card_props.h"
#include "Norvane/card/config_files.h"
#include "Norvane/card/identity.h"
#include "Norvane/card/token_texts.h"
#include "Norvane/containers/default_container.h"
#include "Norvane/containers/static_keys.h"
#include "Norvane/fs/read.h"
#include "Norvane/link/applet.h"
#include "Norvane/objects/container_objects.h"
#include "Norvane/objects/feature_objects.h"
#include "Norvane/pin/feature_retries.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_flows.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_link_roles.h"
#include "Norvane/pin/pin_status.h"
#include "TOOL/base/strings.h"
#include "apdu/token_hardware.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFeaturest";  // the log module as traces have always spelt it

constexpr size_t kLabelSize = 32;
constexpr size_t kTinfoSize = 34;  // two bytes, then the label
constexpr size_t kSisIdCapacity = 20;
constexpr uint32_t kUnknown = 0xFFFFFFFF;

void putFlag(PkcsAttr& attr, bool value) {
    attrPutULong(attr, value ? 1 : 0);
}

// A count of tries, or the failure to learn it.
void putTries(PkcsAttr& attr, VxResult result, uint32_t count) {
    if (result != VXR_OK) return attrSetError(attr, result);
    attrPutULong(attr, count);
}

void putConfirmed(NrvContext& ctx, PkcsAttr& attr, bool admin) {
    uint32_t count = 0;
    putTries(attr, nrv_getConfirmedPINRetries(ctx, admin, count), count);
}

void putMaximum(NrvContext& ctx, PkcsAttr& attr, bool admin) {
    uint32_t count = 0;
    putTries(attr, nrv_formatGetPINRetries(ctx, admin, RetryCount::Maximum, count), count);
}

void putRoleTries(NrvContext& ctx, PkcsAttr& attr, NrvRole role, RetryCount which) {
    uint32_t count = 0;
    const VxResult result = which == RetryCount::Remaining ? nrv_getConfirmedRolePINRetries(ctx, role, count)
                                                           : nrv_formatGetRolePINRetries(ctx, role, which, count);
    putTries(attr, result, count);
}

VxResult putUnblockingRole(NrvContext& ctx, PkcsAttr& attr) {
    NrvRole role = NrvRole::None;
    VX_TRY(nrv_getPinUnblockRole(ctx, NrvRole::User, role));
    attrPutULong(attr, valueOf(role));
    return VXR_OK;
}

VxResult putOneFactor(NrvContext& ctx, PkcsAttr& attr) {
    bool withoutPin = false;
    VX_TRY(nrv_isRoleWithoutPin(ctx, NrvRole::User, withoutPin));
    putFlag(attr, withoutPin);
    return VXR_OK;
}

void putReserved(NrvContext& ctx, PkcsAttr& attr, bool large) {
    if (!ctx.facts.isStaticProfile) return attrPutULong(attr, kUnknown);
    StaticReserved reserved;
    if (const VxResult result = nrv_getStaticReserved(ctx, reserved); result != VXR_OK) {
        return attrSetError(attr, result);
    }
    attrPutULong(attr, large ? reserved.rsa2048 : reserved.rsa1024);
}

void putFreeMemory(NrvContext& ctx, PkcsAttr& attr) {
    uint32_t bytes = 0;
    attrPutULong(attr, nrv_getFreeMemory(ctx, bytes) == VXR_OK ? bytes : 0);
}

void putLinkStatus(NrvContext& ctx, PkcsAttr& attr) {
    PinLinkCCStatus status = kLinkStatusNone;
    const VxResult result = nrv_pinLinkGetCCStatus(ctx, status);
    if (result != VXR_OK) return attrSetError(attr, result);
    attrPutULong(attr, status);
}

void putVersion(PkcsAttr& attr, uint8_t major, uint8_t minor) {
    const uint8_t version[] = {major, minor};
    attrPutValue(attr, version);
}

VxResult readAttr(NrvContext& ctx, PkcsAttr& attr) {
    const NrvCardFacts& facts = ctx.facts;
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_HW_FEATURE); break;
        case CKA_LABEL: nrv_getTokenLabel(ctx, attr); break;
        case CKA_MODIFIABLE: attrPutULong(attr, 1); break;
        case CKA_HW_FEATURE_TYPE: attrPutULong(attr, VXCKH_TOKEN_INFO); break;
        case VXCKA_PRODUCT_NAME: nrv_getProductNameAttr(ctx, attr); break;
        case VXCKA_CARD_ID: nrv_GetCardId(ctx, attr); break;
        case VXCKA_CARD_TYPE: nrv_getCardTypeAttr(ctx, attr); break;
        case VXCKA_OS_NAME: nrv_getFirmwareLabelAttr(ctx, attr); break;
        case VXCKA_MASK: nrv_getBuildLabelAttr(ctx, attr); break;
        case VXCKA_MODEL: nrv_getModelAttr(ctx, attr); break;
        case VXCKA_HW_INTERNAL: nrv_getHwInternalAttr(ctx, attr); break;
        case VXCKA_CARD_VERSION: putVersion(attr, facts.appVersion.major, facts.appVersion.minor); break;
        case VXCKA_INIT_PKI_VERSION: putVersion(attr, facts.version.major, facts.version.minor); break;
        case VXCKA_RETRY_USER: putConfirmed(ctx, attr, false); break;
        case VXCKA_RETRY_SO: putConfirmed(ctx, attr, true); break;
        case VXCKA_RETRY_USER_MAX: putMaximum(ctx, attr, false); break;
        case VXCKA_RETRY_SO_MAX: putMaximum(ctx, attr, true); break;
        case VXCKA_RETRY_IMPORT_PIN: putRoleTries(ctx, attr, NrvRole::Role3, RetryCount::Remaining); break;
        case VXCKA_RETRY_PUK: putRoleTries(ctx, attr, NrvRole::Role4, RetryCount::Remaining); break;
        case VXCKA_RETRY_IMPORT_PIN_MAX: putRoleTries(ctx, attr, NrvRole::Role3, RetryCount::Maximum); break;
        case VXCKA_RETRY_PUK_MAX: putRoleTries(ctx, attr, NrvRole::Role4, RetryCount::Maximum); break;
        case VXCKA_HAS_SO: return putUnblockingRole(ctx, attr);
        case VXCKA_FIPS:
        case VXCKA_FIPS_SUPPORTED: putFlag(attr, facts.isFIPS); break;
        case VXCKA_FIPS_LEVEL: attrPutULong(attr, nrv_getFipsLevel(ctx)); break;
        case VXCKA_FIPS_CERTIFIED: nrv_getFipsLabelAttr(ctx, attr); break;
        case VXCKA_CC: putFlag(attr, facts.isCC); break;
        case VXCKA_CC_CERTIFIED: attrPutText(attr, facts.isCC ? "CC EAL5+ / PP QSCD" : ""); break;
        case VXCKA_OVERRIDE_RETRY_MAX: putFlag(attr, !facts.isCC); break;
        case VXCKA_RSA_2048:
        case VXCKA_MAY_INIT: attrPutULong(attr, 1); break;
        case VXCKA_ONE_FACTOR: return putOneFactor(ctx, attr);
        case VXCKA_USER_PIN_AGE: attrPutULong(attr, nrv_getPinAge(ctx, NrvRole::User)); break;
        case VXCKA_RSA_AREA_SIZE:
        case VXCKA_CARDMODULE_AREA_SIZE:
        case VXCKA_IDENTRUS_PIN_AGE: attrPutULong(attr, kUnknown); break;
        case VXCKA_RESERVED_RSA_KEYS_1024: putReserved(ctx, attr, false); break;
        case VXCKA_RESERVED_RSA_KEYS_2048: putReserved(ctx, attr, true); break;
        case VXCKA_UNBLOCK_SUPPORTED: putFlag(attr, nrv_checkUnlockAvailable(ctx) == VXR_OK); break;
        case VXCKA_FREE_MEMORY: putFreeMemory(ctx, attr); break;
        case VXCKA_VXV_TEMPORARY:
        case VXCKA_IS_IDENTRUS:
        case VXCKA_RSM:
        case VXCKA_DESTROYABLE:
        case VXCKA_PIN_ENCODING:
        case VXCKA_NRV_REINIT_COUNT: attrPutULong(attr, 0); break;
        case VXCKA_NRV_CC_LINK:
            if (facts.isCC) {
                putLinkStatus(ctx, attr);
            } else {
                attrPutULong(attr, 0);
            }
            break;
        case VXCKA_NRV_FORCE_PINPAD_FW: putFlag(attr, nrvAppOptVerify20(ctx)); break;
        case VXCKA_NRV_EMV_PIN: putFlag(attr, nrvAppletHasFlag08(ctx)); break;
        case VXCKA_NRV_HAS_REINIT: putFlag(attr, nrvAppletHasFlag20(ctx)); break;
        case VXCKA_NRV_FULL_SM: putFlag(attr, facts.isFullSM); break;
        case VXCKA_NRV_IS_SIS: putFlag(attr, facts.sis != SisState::None); break;
        case VXCKA_NRV_IS_ROLE3_CR_CONFIG: putFlag(attr, facts.role3ChallengeResponse); break;
        case VXCKA_NRV_SIS_ID: return nrv_readSISSerial(ctx, &attr);
        case VXCKA_NRV_DISABLE_ADMIN_PIN_INIT: putFlag(attr, nrv_readUnmanagedProfileCfg(ctx)); break;
        default: attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID); break;
    }
    return VXR_OK;
}

// The serial after "Card #", or on an SIS profile the SIS identifier when it has one of its two lengths.
void defaultLabel(NrvContext& ctx, FixedString<kLabelSize>& label) {
    (void)label.append("Card #");
    if (ctx.facts.sis != SisState::None) {
        PkcsAttr sisId = attrInit(VXCKA_NRV_SIS_ID, kSisIdCapacity);
        if (nrv_readSISSerial(ctx, &sisId) == VXR_OK && sisId.error == VXR_OK &&
            (sisId.value.size() == 17 || sisId.value.size() == 19)) {
            label.appendCut(asText(sisId.value.view()));
            return;
        }
    }
    label.appendCut(asText(ByteView(ctx.serial)));
}

}  // namespace

void nrv_getTokenLabel(NrvContext& ctx, PkcsAttr& attr) {
    LogScope log(kModule, __func__);
    ByteArray<kLabelSize> padded;
    padded.fill(' ');
    Buffer tinfo;
    if (nrv_readByName(ctx, "p11", "tinfo", tinfo) == VXR_OK && tinfo.size() == kTinfoSize) {
        (void)copyBytes(padded, tinfo.view().subspan(2));
        log.message("label", {logBytes("label", padded)});
    } else {
        FixedString<kLabelSize> label;
        defaultLabel(ctx, label);
        (void)copyBytes(padded, asBytes(label.view()));
    }
    attrPutValue(attr, padded);
}

uint8_t nrv_getFipsLevel(NrvContext& ctx) {
    return ctx.facts.fipsLevel();
}

void nrv_getFipsLabelAttr(NrvContext& ctx, PkcsAttr& attr) {
    std::string_view text;
    if (ctx.facts.isFIPS && nrv_getFipsLevel(ctx) == 2) text = "FIPS 140-2 L2";
    if (ctx.facts.isFIPS && nrv_getFipsLevel(ctx) == 3) text = "FIPS 140-2 L3";
    // This chip's certificate names no level.
    const ByteArray<13>& identify = ctx.facts.identify;
    if (!text.empty() && identify[2] == 'V' && identify[3] == 'Q' && nrv_hasKeyContainerConfig(ctx)) {
        text = text.substr(0, 10);
    }
    attrPutText(attr, text);
}

void nrv_getModelAttr(NrvContext& ctx, PkcsAttr& attr) {
    if (!ctx.facts.isNet && nrvmd_readCFGData(ctx, attr) == VXR_OK) return;
    attrPutText(attr, tokenGetProductName(ctx).view());
}

void nrv_getHwInternalAttr(NrvContext& ctx, PkcsAttr& attr) {
    if (!ctx.facts.isNet && nrvmd_readCFGData(ctx, attr) == VXR_OK) return;
    attrPutValue(attr, tokenGetReaderConfigBytes(ctx).view());
}

VxResult nrv_formatReadTokenObjAttr(NrvContext& ctx, PkcsAttr& attr) {
    LogScope log(kModule, __func__, {logHex("attr->type", attr.type)});
    // The card's configuration may say anything of itself first. One that cannot be read says nothing, and costs
    // neither this attribute nor the others of the object their own answers.
    if (!ctx.facts.isNet && nrvmd_readCFGData(ctx, attr) == VXR_OK) return log.leave(VXR_OK);
    return log.leave(readAttr(ctx, attr));
}

VxResult nrv_formatReadCapiAttr(NrvContext& ctx, PkcsAttr& attr) {
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_HW_FEATURE); break;
        case CKA_PRIVATE:
        case VXCKA_DESTROYABLE: attrPutULong(attr, 0); break;
        case CKA_MODIFIABLE: attrPutULong(attr, 1); break;
        case CKA_HW_FEATURE_TYPE: attrPutULong(attr, VXCKH_KEY_CONTAINERS); break;
        case VXCKA_CAPI_DEFAULT_KC:
        case VXCKA_CAPI_ENROLL_KC:
        case VXCKA_CAPI_AUX_KC:
        case VXCKA_CNG_DEFAULT_KC: {
            std::optional<ContainerIndex> index;
            VX_TRY(nrv_getDefaultContainer(ctx, index));
            if (!index) {
                attrPutValue(attr, {});
                break;
            }
            return nrv_getContainerNameFull(ctx, *index, attr);
        }
        default: attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID); break;
    }
    return VXR_OK;
}

VxResult nrv_formatWriteCapi(NrvContext& ctx, PkcsTemplate& tmpl) {
    LogScope log(kModule, __func__);
    VxResult result = VXR_OK;
    const auto mustEqual = [&result](PkcsAttr& attr, uint32_t expected, const char* text) {
        if (attrGetULong(attr) == expected) return;
        logMessage("Check policy ", {logString("expected", text), logHex("type", attr.type)});
        attrSetError(attr, CKR_ATTRIBUTE_VALUE_INVALID);
        result = CKR_ATTRIBUTE_VALUE_INVALID;
    };
    for (PkcsAttr& attr : tmpl) {
        if (attr.answered) continue;
        switch (attr.type) {
            case CKA_CLASS: mustEqual(attr, CKO_HW_FEATURE, "(0x00000005)"); break;
            case CKA_PRIVATE: mustEqual(attr, 0, "(0)"); break;
            case CKA_MODIFIABLE: mustEqual(attr, 1, "(1)"); break;
            case CKA_HW_FEATURE_TYPE: mustEqual(attr, VXCKH_KEY_CONTAINERS, "(0x80005008)"); break;
            case VXCKA_CAPI_DEFAULT_KC: {
                const std::string_view name = textUpToNul(asText(attr.value.view()));
                std::optional<ContainerIndex> index;
                VX_TRY(log, nrv_findContainerFull(ctx, name, index));
                VX_TRY(log, nrv_ensureLoginUser(ctx));
                // An unknown name keeps the default that there is, or lets the engine choose one.
                const bool reset = name.empty() && !index;
                VX_TRY(log, reset ? nrv_resetDefaultContainer(ctx) : nrv_setDefaultContainer(ctx, index, true));
                break;
            }
            case VXCKA_CAPI_ENROLL_KC:
            case VXCKA_CAPI_AUX_KC:
            case VXCKA_CNG_DEFAULT_KC: break;
            default: attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID); break;
        }
    }
    return log.leave(result);
}
