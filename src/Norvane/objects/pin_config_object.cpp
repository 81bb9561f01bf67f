// The PIN-configuration object of each role: its record of the PIN-information file, and what follows from it.
#include "Norvane/objects/feature_objects.h"
#include "Norvane/pin/auth_type.h"
#include "Norvane/pin/feature_retries.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_info.h"
#include "Norvane/pin/pin_links.h"
#include "Norvane/pin/retries.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "nrv_FormaFeaturest";  // the log module as traces have always spelt it

// The setting overrides how long the user's PIN is cached, and so the record's cache policy.
uint32_t pinCacheTimeout(NrvRole role) {
    return role == NrvRole::User ? propGetIntOrZero("PinCacheTimeout") : 0;
}

void putOwners(NrvRole permissions, PkcsAttr& attr) {
    ByteArray<kRoleCount * sizeof(uint32_t)> list{};
    ByteWriter out(list);
    size_t count = 0;
    for (size_t index = 0; index < kRoleCount; ++index) {
        if (!has(permissions, nrv_indexToRole(index))) continue;
        out.le32(nrv_indexToUserType(index));
        ++count;
    }
    attrPutValue(attr, ByteView(list).first(count * sizeof(uint32_t)));
}

// The user type of the role that the card links to this one.
void putLink(NrvContext& ctx, NrvRole role, PkcsAttr& attr) {
    PinLink link;
    const VxResult result = nrv_pinLinkGetRoleLink(ctx, role, link);
    if (result != VXR_OK) return attrSetError(attr, result);
    const NrvRole other = link.inUse() ? link.otherEnd(role) : NrvRole::None;
    attrPutULong(attr, other == NrvRole::None ? kNoUserType : nrv_roleToUserType(other));
}

struct ProtectedPath {
    bool login = false;
    bool change = false;
    bool required = false;  // no typed PIN will do
};

VxResult protectedPathOf(NrvContext& ctx, NrvRole role, ProtectedPath& path) {
    VX_TRY(nrv_isRoleUsingProtectedAuthenticationPath(ctx, role, false, path.login, &path.required));
    return nrv_isRoleUsingProtectedAuthenticationPath(ctx, role, true, path.change);
}

VxResult putRetryLimit(NrvContext& ctx, NrvRole role, PkcsAttr& attr) {
    if (role == NrvRole::Admin) {
        attrPutULong(attr, ctx.facts.sis == SisState::PukUnblocks ? 0 : 5);
        return VXR_OK;
    }
    uint32_t tries = 0;
    const VxResult result = nrv_getPinMaxTries(ctx, role, tries);
    attrPutULong(attr, result == VXR_OK ? tries : 0);
    return result;
}

VxResult readConfigAttr(NrvContext& ctx, NrvRole role, const NrvPinInfo& info, PkcsAttr& attr) {
    const uint32_t timeout = pinCacheTimeout(role);
    ProtectedPath path;
    uint32_t tries = 0;
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_HW_FEATURE); break;
        case CKA_TOKEN: attrPutULong(attr, 1); break;
        case CKA_PRIVATE:
        case VXCKA_DESTROYABLE: attrPutULong(attr, 0); break;
        case CKA_MODIFIABLE: attrPutULong(attr, ctx.facts.sis == SisState::None ? 1 : 0); break;
        case CKA_HW_FEATURE_TYPE: attrPutULong(attr, VXCKH_PIN_CONFIG); break;
        case VXCKA_PIN_INITIALIZED:
            VX_TRY(protectedPathOf(ctx, role, path));
            attrPutULong(attr, !path.login || ctx.facts.isPlusCard ? info.initialized : 1);
            break;
        case VXCKA_PIN_ROLE_ID: attrPutULong(attr, nrv_roleToUserType(role)); break;
        case VXCKA_PIN_OWNERS: putOwners(info.permissions, attr); break;
        case VXCKA_PIN_LINK: putLink(ctx, role, attr); break;
        case VXCKA_PIN_TYPE: attrPutULong(attr, valueOf(info.type)); break;
        case VXCKA_PIN_PURPOSE: attrPutULong(attr, info.purpose); break;
        case VXCKA_PIN_AUTH:
            VX_TRY(protectedPathOf(ctx, role, path));
            attrPutULong(attr, path.login);
            break;
        case VXCKA_PIN_CHANGE:
            VX_TRY(protectedPathOf(ctx, role, path));
            attrPutULong(attr, path.change);
            break;
        case VXCKA_PIN_EXTERNAL_REQUIRED:
            VX_TRY(protectedPathOf(ctx, role, path));
            attrPutULong(attr, path.login && path.required);
            break;
        case VXCKA_PIN_CACHE: attrPutULong(attr, timeout != 0 ? 1 : info.cachePolicyType); break;
        case VXCKA_PIN_CACHE_INFO: attrPutULong(attr, timeout != 0 ? timeout : info.cachePolicyInfo); break;
        case VXCKA_PIN_FLAGS: attrPutULong(attr, valueOf(info.flags)); break;
        case VXCKA_PIN_NAME: attrPutText(attr, nrv_getRoleName(role, ctx.facts.isCC)); break;
        case VXCKA_PIN_DESCRIPTION: attrPutText(attr, nrv_getRoleFullName(role, ctx.facts.isCC)); break;
        case VXCKA_PIN_RETRY:
            (void)nrv_getConfirmedRolePINRetries(ctx, role, tries);
            attrPutULong(attr, tries);
            break;
        case VXCKA_PIN_RETRY_MAX:
            (void)nrv_formatGetRolePINRetries(ctx, role, RetryCount::Maximum, tries);
            attrPutULong(attr, tries);
            break;
        case VXCKA_PIN_RETRY_MAX_LIMIT: return putRetryLimit(ctx, role, attr);
        default: attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID); break;
    }
    return VXR_OK;
}

// What a write of the configuration object is to change.
struct ConfigEdit {
    NrvContext& ctx;
    NrvRole role;
    NrvPinInfo& info;
    uint32_t timeout;
    bool changed = false;
    VxResult result = VXR_OK;

    void fail(PkcsAttr& attr, VxResult error) {
        attrSetError(attr, error);
        if (result == VXR_OK) result = error;
    }

    void mustEqual(PkcsAttr& attr, uint32_t expected, const char* text) {
        if (attrGetULong(attr) == expected) return;
        logMessage("Check policy ", {logString("expected", text), logHex("type", attr.type)});
        fail(attr, CKR_ATTRIBUTE_VALUE_INVALID);
    }

    template <typename Field>
    void update(PkcsAttr& attr, Field& field, uint32_t highest, const char* text) {
        const uint32_t value = attrGetULong(attr);
        if (value > highest) {
            logMessage("Check policy ", {logString("expected", text), logHex("type", attr.type)});
            return fail(attr, CKR_ATTRIBUTE_VALUE_INVALID);
        }
        if (static_cast<uint32_t>(field) == value) return;
        logMessage("Update policy", {logHex("type", attr.type), logInt("value", value)});
        field = static_cast<Field>(value);
        changed = true;
    }

    // While the setting decides the user's cache policy, the record's may not change.
    bool cacheFixed(PkcsAttr& attr, uint32_t stored) {
        if (timeout == 0 || attrGetULong(attr) == stored) return false;
        logMessage(
            "Impossible to change pin cache type and pin cache timeout in case of PinCacheTimeout property is "
            "set");
        fail(attr, CKR_ATTRIBUTE_READ_ONLY);
        return true;
    }

    void apply(PkcsAttr& attr) {
        switch (attr.type) {
            case CKA_CLASS: return mustEqual(attr, CKO_HW_FEATURE, "(0x00000005)");
            case CKA_TOKEN:
            case CKA_MODIFIABLE: return mustEqual(attr, 1, "(1)");
            case CKA_PRIVATE: return mustEqual(attr, 0, "(0)");
            case CKA_HW_FEATURE_TYPE: return mustEqual(attr, VXCKH_PIN_CONFIG, "(0x8000500a)");
            case VXCKA_PIN_ROLE_ID:
                if (attrGetULong(attr) == nrv_roleToUserType(role)) return;
                logMessage("Check policy ", {logHex("role", valueOf(role))});
                return attrSetError(attr, CKR_TEMPLATE_INCONSISTENT);
            case VXCKA_PIN_INITIALIZED: return update(attr, info.initialized, 1, "(1)");
            case VXCKA_PIN_TYPE: return update(attr, info.type, 3, "(((PIN_TYPES)3))");
            case VXCKA_PIN_PURPOSE: return update(attr, info.purpose, 6, "(((PIN_PURPOSES)6))");
            case VXCKA_PIN_CACHE:
                if (cacheFixed(attr, info.cachePolicyType)) return;
                return update(attr, info.cachePolicyType, 3, "(((PIN_CACHE_TYPES)3))");
            case VXCKA_PIN_CACHE_INFO:
                if (cacheFixed(attr, info.cachePolicyInfo)) return;
                return update(attr, info.cachePolicyInfo, UINT32_MAX, "");
            case VXCKA_PIN_FLAGS: return update(attr, info.flags, UINT32_MAX, "");
            case VXCKA_PIN_OWNERS:
            case VXCKA_PIN_LINK:
            case VXCKA_PIN_AUTH:
            case VXCKA_PIN_CHANGE:
            case VXCKA_PIN_NAME:
            case VXCKA_PIN_DESCRIPTION:
            case VXCKA_PIN_RETRY:
            case VXCKA_PIN_RETRY_MAX:
            case VXCKA_PIN_RETRY_MAX_LIMIT: return logMessage("Attribute not supported by NRV engine");
            default: return fail(attr, CKR_ATTRIBUTE_TYPE_INVALID);
        }
    }
};

}  // namespace

VxResult nrv_formatReadPinConfig(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle)), logHex("attr->type", attr.type)});
    const NrvRole role = nrv_roleOfFeatureHandle(handle);
    if (role == NrvRole::None) return log.fail(CKR_OBJECT_HANDLE_INVALID, "Invalid role index retrieved from handle");
    AllPinInfo all;
    VX_TRY(log, nrv_getStoredPinInfo(ctx, all));
    return log.leave(readConfigAttr(ctx, role, all[nrv_roleToIndex(role)], attr));
}

VxResult nrv_formatWritePinConfig(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    const NrvRole role = nrv_roleOfFeatureHandle(handle);
    if (role == NrvRole::None) return log.leave(CKR_OBJECT_HANDLE_INVALID);
    if (ctx.facts.sis != SisState::None) return log.fail(CKR_ATTRIBUTE_READ_ONLY, "SIS profile, function blocked");
    VX_TRY(log, nrv_ensureLoginAdmin(ctx));
    AllPinInfo all;
    VX_TRY(log, nrv_getStoredPinInfo(ctx, all));

    ConfigEdit edit{.ctx = ctx, .role = role, .info = all[nrv_roleToIndex(role)], .timeout = pinCacheTimeout(role)};
    for (PkcsAttr& attr : tmpl) {
        if (!attr.answered) edit.apply(attr);
    }
    if (edit.result != VXR_OK || !edit.changed) return log.leave(edit.result);
    return log.leave(nrv_setPinInfo(ctx, all));
}
