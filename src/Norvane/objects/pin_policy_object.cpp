// The PIN-policy object of each role: the applet's policy record with the validity periods of the card-property list.
#include "Norvane/card/config_files.h"
#include "Norvane/objects/feature_objects.h"
#include "Norvane/pin/login.h"
#include "Norvane/pin/pin_info_data.h"
#include "Norvane/pin/pin_policy.h"
#include "Norvane/pin/pin_status.h"
#include "log/log.h"
#include "pcsc/reader_driver.h"

namespace {

constexpr const char* kModule = "nrv_FormaFeaturest";  // the log module as traces have always spelt it

// The class rules by their attributes. A case whose letters are not allowed answers by the rule of any letter.
struct ClassAttr {
    AttrType type;
    uint8_t bit;
};

constexpr ClassAttr kClassAttrs[] = {
    {VXCKA_PIN_NUMBERS, kCharsetDigits},   {VXCKA_PIN_UPPER_CASE, kCharsetUpper},
    {VXCKA_PIN_LOWER_CASE, kCharsetLower}, {VXCKA_PIN_SPECIAL, kCharsetSpecial},
    {VXCKA_PIN_ALPHA, kCharsetLetters},    {VXCKA_PIN_NON_ALPHA, kCharsetNonAscii},
};

const ClassAttr* classAttrOf(AttrType type) {
    const auto* found = std::ranges::find(kClassAttrs, type, &ClassAttr::type);
    return found != std::end(kClassAttrs) ? found : nullptr;
}

uint32_t classRule(const PinPolicy& policy, uint8_t bit) {
    const uint32_t rule = nrv_charsetRule(policy, bit);
    const bool isCase = bit == kCharsetUpper || bit == kCharsetLower;
    return isCase && rule == kRuleForbidden ? nrv_charsetRule(policy, kCharsetLetters) : rule;
}

// 1 stands for "no repetition at all".
uint32_t maxAdjacentOf(const PinPolicy& policy) {
    return policy.isAdjacentAllowed == 0 ? 1 : policy.maxAdjacent;
}

// The role's validity period or warning period, in days. A card without the property list has neither; a list that
// could not be read at all says nothing, and is no period of 0.
VxResult periodOf(NrvContext& ctx, NrvRole role, bool warning, uint32_t& days) {
    CardPropertyList list;
    const VxResult read = nrv_getPropertyEx(ctx, list);
    if (isTransportFailure(read)) return read;
    const size_t index = nrv_roleToIndex(role);
    days = read != VXR_OK ? 0 : warning ? list.warningDays[index] : list.periods[index].validityDays;
    return VXR_OK;
}

VxResult readPeriodAttr(NrvContext& ctx, NrvRole role, bool warning, PkcsAttr& attr) {
    uint32_t days = 0;
    VX_TRY(periodOf(ctx, role, warning, days));
    attrPutULong(attr, days);
    return VXR_OK;
}

VxResult readPolicyAttr(NrvContext& ctx, NrvRole role, const PinPolicy& policy, PkcsAttr& attr) {
    if (const ClassAttr* charClass = classAttrOf(attr.type)) {
        attrPutULong(attr, classRule(policy, charClass->bit));
        return VXR_OK;
    }
    switch (attr.type) {
        case CKA_CLASS: attrPutULong(attr, CKO_HW_FEATURE); break;
        case CKA_PRIVATE: attrPutULong(attr, 0); break;
        case CKA_MODIFIABLE: attrPutULong(attr, ctx.facts.sis == SisState::None ? 1 : 0); break;
        case CKA_HW_FEATURE_TYPE: attrPutULong(attr, VXCKH_PIN_POLICY); break;
        case VXCKA_PIN_POLICY_TYPE: attrPutULong(attr, 1); break;
        case VXCKA_PIN_MIN_LEN: attrPutULong(attr, policy.minLen); break;
        case VXCKA_PIN_MAX_LEN: attrPutULong(attr, policy.maxLen); break;
        case VXCKA_PIN_MIX_CHARS:
        case VXCKA_PIN_MIN_AGE:
        case VXCKA_PIN_PROXY:
        case VXCKA_OWNER:
        case VXCKA_DESTROYABLE: attrPutULong(attr, 0); break;
        case VXCKA_PIN_MIX_LEVEL: attrPutULong(attr, 2); break;
        case VXCKA_PIN_MAX_AGE: return readPeriodAttr(ctx, role, false, attr);
        case VXCKA_PIN_WARN_PERIOD: return readPeriodAttr(ctx, role, true, attr);
        case VXCKA_PIN_HISTORY_SIZE: attrPutULong(attr, policy.historyNb); break;
        case VXCKA_PIN_MAX_REPEATED: attrPutULong(attr, policy.complexity1); break;
        case VXCKA_PIN_ONE_CHR_APPEAR: attrPutULong(attr, policy.complexity2); break;
        case VXCKA_PIN_MAX_SEQUENCE: attrPutULong(attr, policy.maxSequence); break;
        case VXCKA_PIN_MAX_ADJACENT: attrPutULong(attr, maxAdjacentOf(policy)); break;
        case VXCKA_PIN_SSO: attrPutULong(attr, policy.isSSO); break;
        case VXCKA_PIN_ROLE_ID: attrPutULong(attr, nrv_roleToUserType(role)); break;
        default: attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID); break;
    }
    return VXR_OK;
}

constexpr uint32_t kShortestPin = 4;
constexpr uint32_t kLongestHistory = 10;

// How the log names the two ends of a range.
struct RangeNames {
    const char* lowest;
    const char* highest;
};
constexpr RangeNames kLengthBounds = {"((CK_ULONG)ppmin)", "((CK_ULONG)ppmax)"};
constexpr RangeNames kHistoryBounds = {"(0x00)", "(0x0A)"};

// The longest PIN that a policy may allow.
uint32_t lengthBound(const NrvContext& ctx, NrvRole role) {
    if (ctx.facts.isNet) return 255;
    return role == NrvRole::User && ctx.facts.globalPin ? 16 : 64;
}

// What a write of the policy object is to change.
struct PolicyEdit {
    NrvContext& ctx;
    NrvRole role;
    PinPolicy policy;
    CardPropertyList periods;
    VxResult periodsRead = VXR_NOT_FOUND;
    bool policyChanged = false;
    bool periodsChanged = false;
    VxResult result = VXR_OK;

    // A must-equal check, or a range check, that failed.
    void refuse(PkcsAttr& attr, const char* expected) {
        logMessage("Check policy ", {logString("expected", expected), logHex("type", attr.type)});
        attrSetError(attr, CKR_ATTRIBUTE_VALUE_INVALID);
        result = CKR_ATTRIBUTE_VALUE_INVALID;
    }

    void mustEqual(PkcsAttr& attr, uint32_t expected, const char* text) {
        if (attrGetULong(attr) != expected) refuse(attr, text);
    }

    void update(uint8_t& field, uint32_t value, const char* name) {
        if (field == value) return;
        logMessage("Update policy", {logString("field", name), logInt("value", value)});
        field = static_cast<uint8_t>(value);
        policyChanged = true;
    }

    // A field of one byte from a ULONG that must fit in it.
    void updateByte(PkcsAttr& attr, uint8_t& field, uint32_t highest, const char* name) {
        const uint32_t value = attrGetULong(attr);
        if (value > highest) return refuse(attr, name);
        update(field, value, name);
    }

    // A field whose value must lie between two bounds, which the log names.
    void updateInRange(PkcsAttr& attr, uint8_t& field, uint32_t lowest, uint32_t highest, const RangeNames& bounds,
                       const char* name) {
        const uint32_t value = attrGetULong(attr);
        if (value < lowest || value > highest) {
            logMessage("Check policy ", {logString("lowest", bounds.lowest), logString("highest", bounds.highest)});
            return refuse(attr, value < lowest ? bounds.lowest : bounds.highest);
        }
        update(field, value, name);
    }

    void updatePeriod(PkcsAttr& attr, bool warning) {
        const uint32_t value = attrGetULong(attr);
        const size_t index = nrv_roleToIndex(role);
        if (ctx.facts.isNet) return logMessage("Pin period not supported");
        if (warning ? value > 0xFF : value > 0xFFFF) return refuse(attr, "period");
        // A list that could not be read cannot be changed: the write reports why.
        if (periodsRead != VXR_OK) {
            periodsChanged = true;
            return;
        }
        if (warning && periods.warningDays[index] != value) {
            periods.warningDays[index] = static_cast<uint8_t>(value);
            periodsChanged = true;
        } else if (!warning && periods.periods[index].validityDays != value) {
            periods.periods[index].validityDays = static_cast<uint16_t>(value);
            periodsChanged = true;
        }
    }

    void updateMaxAdjacent(PkcsAttr& attr) {
        const uint32_t old = maxAdjacentOf(policy);
        uint32_t wanted = attrGetULong(attr);
        if (wanted == 0xFFFFFFFF) wanted = 0;
        if (wanted > 0xFF) return refuse(attr, "maxAdjacent");
        if (old == wanted) return;
        logMessage("Update policy", {logInt("oldMaxAdjust", old), logInt("newMaxAdjust", wanted)});
        policyChanged = true;
        if (wanted == 1) {
            policy.isAdjacentAllowed = 0;
            policy.maxAdjacent = 0;
        } else {
            policy.isAdjacentAllowed = 1;
            policy.maxAdjacent = static_cast<uint8_t>(wanted);
        }
    }

    void apply(PkcsAttr& attr) {
        const uint32_t bound = lengthBound(ctx, role);
        if (const ClassAttr* charClass = classAttrOf(attr.type)) {
            const PinPolicy before = policy;
            nrv_setCharsetRule(policy, charClass->bit, attrGetULong(attr));
            policyChanged |= !(before == policy);
            return;
        }
        switch (attr.type) {
            case CKA_CLASS: return mustEqual(attr, CKO_HW_FEATURE, "(0x00000005)");
            case CKA_PRIVATE:
            case VXCKA_PIN_MIN_AGE:
            case VXCKA_PIN_PROXY:
            case VXCKA_OWNER: return mustEqual(attr, 0, "(0)");
            case CKA_MODIFIABLE: return mustEqual(attr, 1, "(1)");
            case CKA_HW_FEATURE_TYPE: return mustEqual(attr, VXCKH_PIN_POLICY, "(0x80005003)");
            case VXCKA_PIN_POLICY_TYPE: return mustEqual(attr, 1, "(0x00000001)");
            case VXCKA_PIN_MIN_LEN:
                return updateInRange(attr, policy.minLen, kShortestPin, bound, kLengthBounds, "(pPinPolicy->minLen)");
            case VXCKA_PIN_MAX_LEN:
                return updateInRange(attr, policy.maxLen, kShortestPin, bound, kLengthBounds, "(pPinPolicy->maxLen)");
            case VXCKA_PIN_HISTORY_SIZE:
                return updateInRange(attr, policy.historyNb, 0, kLongestHistory, kHistoryBounds,
                                     "(pPinPolicy->historyNb)");
            case VXCKA_PIN_MAX_REPEATED: return updateByte(attr, policy.complexity1, 0xFF, "(pPinPolicy->complexity1)");
            case VXCKA_PIN_ONE_CHR_APPEAR:
                return updateByte(attr, policy.complexity2, 0xFF, "(pPinPolicy->complexity2)");
            case VXCKA_PIN_MAX_SEQUENCE: return updateByte(attr, policy.maxSequence, 0xFF, "(pPinPolicy->maxSequence)");
            case VXCKA_PIN_SSO: return updateByte(attr, policy.isSSO, 1, "(pPinPolicy->isSSO)");
            case VXCKA_PIN_MAX_ADJACENT: return updateMaxAdjacent(attr);
            case VXCKA_PIN_MAX_AGE: return updatePeriod(attr, false);
            case VXCKA_PIN_WARN_PERIOD: return updatePeriod(attr, true);
            case VXCKA_PIN_ROLE_ID:
                if (attrGetULong(attr) == nrv_roleToUserType(role)) return;
                logMessage("Check policy ", {logHex("role", valueOf(role))});
                return attrSetError(attr, CKR_TEMPLATE_INCONSISTENT);
            case VXCKA_PIN_MIX_CHARS:
            case VXCKA_PIN_MIX_LEVEL:
            case VXCKA_PIN_SO_MAX_AGE: return logMessage("Attribute not supported by NRV engine");
            default: return attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID);
        }
    }
};

// The policy as the applet enforces it, where the PIN's object carries one.
VxResult readEnforcedPolicy(NrvContext& ctx, NrvRole role, PinInfoData& data, PolicyEdit& edit) {
    if (ctx.facts.isNet) return VXR_OK;
    VX_TRY(nrv_getPinInfoData(ctx, role, data));
    if (!has(data.fieldsPresent, PinDataField::Policy)) return VXR_OK;
    // A global PIN takes no more than 16 characters, whatever its object says.
    if (role == NrvRole::User && ctx.facts.globalPin && data.policy.maxLen == 64) {
        data.policy.maxLen = 16;
        edit.policyChanged = true;
    }
    if (!(data.policy == edit.policy)) {
        edit.policy = data.policy;
        edit.policyChanged = true;
    }
    return VXR_OK;
}

VxResult writePolicy(NrvContext& ctx, NrvRole role, PinInfoData& data, const PinPolicy& policy) {
    // The certified policy of a CC card stays as it is, and a caller who asks to change it learns so.
    if (ctx.facts.isCC) return CKR_ATTRIBUTE_READ_ONLY;
    if (has(data.fieldsPresent, PinDataField::Policy)) {
        data.policy = policy;
        data.fieldsPresent = PinDataField::Policy;
        VX_TRY(nrv_setPinInfoData(ctx, role, data));
    } else {
        logMessage("Option not supported");
    }
    return nrv_setPinPolicy(ctx, role, policy);
}

}  // namespace

uint32_t nrv_charsetRule(const PinPolicy& policy, uint8_t bit) {
    if ((policy.charset & bit) == 0) return kRuleForbidden;
    return (policy.mandatoryCharset & bit) != 0 ? kRuleRequired : kRuleAllowed;
}

void nrv_setCharsetRule(PinPolicy& policy, uint8_t bit, uint32_t rule) {
    switch (rule) {
        case kRuleAllowed:
            policy.charset |= bit;
            policy.mandatoryCharset &= ~bit;
            break;
        case kRuleForbidden:
            policy.charset &= ~bit;
            policy.mandatoryCharset &= ~bit;
            break;
        case kRuleRequired:
            policy.charset |= bit;
            policy.mandatoryCharset |= bit;
            break;
        default: break;
    }
}

NrvRole nrv_roleOfFeatureHandle(NrvObjectHandle handle) {
    return nrv_indexToRole(valueOf(handle) & 0xFFFF);
}

VxResult nrv_formatReadPinPolicy(NrvContext& ctx, NrvObjectHandle handle, PkcsAttr& attr) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle)), logHex("attr->type", attr.type)});
    const NrvRole role = nrv_roleOfFeatureHandle(handle);
    if (role == NrvRole::None) return log.fail(CKR_OBJECT_HANDLE_INVALID, "Invalid role index retrieved from handle");
    PinPolicy policy;
    VX_TRY(log, nrv_getPinPolicy(ctx, role, policy));
    return log.leave(readPolicyAttr(ctx, role, policy, attr));
}

VxResult nrv_formatWritePinPolicy(NrvContext& ctx, NrvObjectHandle handle, PkcsTemplate& tmpl) {
    LogScope log(kModule, __func__, {logHex("handle", valueOf(handle))});
    const NrvRole role = nrv_roleOfFeatureHandle(handle);
    if (role == NrvRole::None) return log.leave(CKR_OBJECT_HANDLE_INVALID);
    if (ctx.facts.sis != SisState::None) return log.fail(CKR_ATTRIBUTE_READ_ONLY, "SIS profile, function blocked");
    VX_TRY(log, nrv_ensureLoginAdmin(ctx));

    PolicyEdit edit{.ctx = ctx, .role = role, .policy = {}};
    PinInfoData data;
    VX_TRY(log, nrv_getPinPolicy(ctx, role, edit.policy));
    VX_TRY(log, readEnforcedPolicy(ctx, role, data, edit));
    if (!ctx.facts.isNet) edit.periodsRead = nrv_getPropertyEx(ctx, edit.periods);
    if (edit.periodsRead != VXR_OK) log.message("Pin period not exist");

    for (PkcsAttr& attr : tmpl) {
        if (!attr.answered) edit.apply(attr);
    }
    if (edit.result != VXR_OK) return log.leave(edit.result);

    if (edit.policyChanged) VX_TRY(log, writePolicy(ctx, role, data, edit.policy));
    if (edit.periodsChanged)
        VX_TRY(log, edit.periodsRead != VXR_OK ? edit.periodsRead : nrv_setPropertyEx(ctx, edit.periods));
    return log.leave(VXR_OK);
}

VxResult nrv_listPinPolicyObjects(NrvContext& ctx, Vector<NrvObjectHandle>& handles) {
    return nrv_listRoleObjects(ctx, ObjectClass::PinPolicy, handles);
}

VxResult nrv_listPinConfigObjects(NrvContext& ctx, Vector<NrvObjectHandle>& handles) {
    return nrv_listRoleObjects(ctx, ObjectClass::PinConfig, handles);
}

VxResult nrv_listRoleObjects(NrvContext& ctx, ObjectClass objectClass, Vector<NrvObjectHandle>& handles) {
    const size_t roles = ctx.facts.isVirtual ? 2 : kRoleCount;
    for (size_t index = 0; index < roles; ++index) {
        VX_TRY(handles.push(makeObjectHandle(objectClass, KeySpec::None, static_cast<uint16_t>(index))));
    }
    return VXR_OK;
}
