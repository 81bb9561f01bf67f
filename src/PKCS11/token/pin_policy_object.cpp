#include "PKCS11/token/pin_policy_object.h"

#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

// One answer of a proxy: the administrator's fixed value, and the user's setting or fixed value.
struct ProxyAnswer {
    AttrType type;
    uint32_t admin;
    const char* setting;  // null for `user`
    uint32_t user = 0;
};

constexpr ProxyAnswer kProxyAnswers[] = {
    {CKA_CLASS, CKO_HW_FEATURE, nullptr, CKO_HW_FEATURE},
    {CKA_MODIFIABLE, 0, nullptr, 0},
    {CKA_HW_FEATURE_TYPE, VXCKH_PIN_POLICY, nullptr, VXCKH_PIN_POLICY},
    {VXCKA_PIN_POLICY_TYPE, 1, nullptr, 1},
    {VXCKA_PIN_PROXY, 1, nullptr, 1},
    {VXCKA_PIN_MIX_CHARS, 1, "pqMixChars"},
    {VXCKA_PIN_MIN_LEN, 8, "pqMinLen"},
    {VXCKA_PIN_MIX_LEVEL, 3, "pqMixLevel"},
    {VXCKA_PIN_MAX_AGE, 0, "pqMaxAge"},
    {VXCKA_PIN_MIN_AGE, 0, "pqMinAge"},
    {VXCKA_PIN_WARN_PERIOD, 0, "pqWarnPeriod"},
    {VXCKA_PIN_HISTORY_SIZE, 0, "pqHistorySize"},
    {VXCKA_PIN_MAX_REPEATED, 0, "pqMaxRepeated"},
    {VXCKA_PIN_NUMBERS, 0, "pqNumbers"},
    {VXCKA_PIN_UPPER_CASE, 0, "pqUpperCase"},
    {VXCKA_PIN_LOWER_CASE, 0, "pqLowerCase"},
    {VXCKA_PIN_SPECIAL, 0, "pqSpecial"},
    {VXCKA_PIN_MAX_LEN, 0, "pqMaxLen"},
    {VXCKA_PIN_SO_MAX_AGE, 0, "pqAdminMaxAge"},
    {VXCKA_PIN_ROLE_ID, CKU_SO, nullptr, CKU_USER},
    {VXCKA_OWNER, 0xFFFFFFFF, nullptr, 0xFFFFFFFF},
};

// Every card takes PINs of at least this many characters.
constexpr uint32_t kLeastMinLen = 4;
constexpr uint32_t kDefaultMaxLen = 16;

bool isAdminForm(const PkcsObject& proxy) {
    const PkcsAttr* role = tmplFind(proxy.cache, VXCKA_PIN_ROLE_ID);
    return role != nullptr && attrGetULong(*role) == CKU_SO;
}

uint32_t userAnswer(const ProxyAnswer& answer) {
    if (answer.setting == nullptr) return answer.user;
    const uint32_t value = propGetIntOrZero(answer.setting);
    return answer.type == VXCKA_PIN_MIN_LEN ? std::max(value, kLeastMinLen) : value;
}

void raise(PkcsTemplate& tmpl, AttrType type, bool (*wrong)(uint32_t), uint32_t (*better)()) {
    PkcsAttr* attr = tmplFind(tmpl, type);
    if (attr != nullptr && attr->error == VXR_OK && wrong(attrGetULong(*attr))) attrPutULong(*attr, better());
}

// What a card's policy leaves open for a role other than the administrator is closed the same way on every card.
void raiseToLeast(PkcsTemplate& tmpl) {
    raise(tmpl, VXCKA_PIN_MIN_LEN, [](uint32_t v) { return v < kLeastMinLen; }, [] { return kLeastMinLen; });
    raise(
        tmpl, VXCKA_PIN_MAX_LEN, [](uint32_t v) { return v == 0; },
        [] {
            const uint32_t setting = propGetIntOrZero("pqMaxLen");
            return setting != 0 ? setting : kDefaultMaxLen;
        });
    raise(tmpl, VXCKA_PIN_MIX_LEVEL, [](uint32_t v) { return v != 2; }, [] { return uint32_t{3}; });
    raise(tmpl, VXCKA_PIN_ROLE_ID, [](uint32_t v) { return v == 0xFFFFFFFF; }, [] { return uint32_t{CKU_USER}; });
}

bool asksForRole(const PkcsTemplate& tmpl) {
    const PkcsAttr* role = tmplFind(tmpl, VXCKA_PIN_ROLE_ID);
    return role != nullptr && role->error == VXR_OK && role->value.size() == sizeof(uint32_t) &&
           attrGetULong(*role) != CKU_SO;
}

}  // namespace

VxResult pinPolicyFromSettings(PkcsObject& object, PkcsTemplate& tmpl) {
    const bool admin = isAdminForm(object);
    for (PkcsAttr& attr : tmpl) {
        if (attr.answered) continue;
        const auto* answer = std::ranges::find(kProxyAnswers, attr.type, &ProxyAnswer::type);
        if (answer == std::end(kProxyAnswers)) {
            attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID);
        } else {
            attrPutULong(attr, admin ? answer->admin : userAnswer(*answer));
        }
    }
    return VXR_OK;
}

VxResult pinPolicyAnswer(PkcsObject& object, PkcsTemplate& tmpl) {
    if (object.featureType != 0) {
        VX_TRY(pinPolicyFromSettings(object, tmpl));
        if (asksForRole(tmpl)) raiseToLeast(tmpl);
        return VXR_OK;
    }
    // A card's policy object is read for the administrator unless the caller names a role.
    const bool addRole = tmplFind(tmpl, VXCKA_PIN_ROLE_ID) == nullptr;
    if (addRole) VX_TRY(tmplAdd(tmpl, {{VXCKA_PIN_ROLE_ID, CKU_SO}}));
    const VxResult result = obFetchAttributes(object, tmpl);
    if (result == VXR_OK && asksForRole(tmpl)) raiseToLeast(tmpl);
    if (addRole) tmplRemoveRoleId(tmpl);
    return result;
}

PkcsObject* obGetPinPolicy(Token& token) {
    if (token.model != nullptr && !tokenIsDefault(token)) {
        bool loginFirst = true;  // unless the card says otherwise
        obAskTokenFlag(token, TokenFlag::LoginRequired, loginFirst);
        if (!loginFirst) return nullptr;
    }
    if (PkcsObject* found = pkcsFindFeatureObject3(token)) return found;
    if (PkcsObject* existing = obFindByFeatureType(token, VXCKH_PIN_POLICY)) return existing;
    PkcsObject* proxy = obCreate(token, NrvObjectHandle::None);
    if (proxy != nullptr) proxy->featureType = VXCKH_PIN_POLICY;
    return proxy;
}

uint32_t obGetPinPolicyAttr(Token& token, AttrType type) {
    return obGetAttrULong(obGetPinPolicy(token), type);
}

VxResult obEvaluatePin(Token& token, PkcsObject* pinObject, ByteView pin, PinPolicyStatus& flags, uint32_t* score) {
    if (token.model == nullptr || token.model->evaluatePinRole == nullptr) return VXR_NOT_SUPPORTED;
    UserType userType = kNoUserType;
    if (pinObject != nullptr) {
        PkcsTemplate tmpl;
        VX_TRY(tmplAddQueries(tmpl, {VXCKA_PIN_ROLE_ID}));
        if (obGetAttributes(pinObject, tmpl) == VXR_OK) userType = attrGetULong(tmpl[0]);
    }
    PkcsObject* ages = pinObject != nullptr ? pinObject : obGetPinPolicy(token);
    const PinAgeRules rules = {.maxAge = obGetAttrULong(ages, VXCKA_PIN_MAX_AGE),
                               .warnPeriod = obGetAttrULong(ages, VXCKA_PIN_WARN_PERIOD)};
    return token.model->evaluatePinRole(token, userType, rules, pin, flags, score);
}
