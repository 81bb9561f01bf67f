// Searches: the card model finds its objects, and the token layer makes their records, hides what the caller may not
// see, and stands in with a proxy where the card has no PIN policy or key-container object.
#include "PKCS11/token/object.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

constexpr const char* kModule = "PKCS11.object";

constexpr uint32_t kNoClass = 0xFFFFFFFF;

// The default token and a token without a model have no card to ask.
bool hasCard(const Token& token) {
    return token.model != nullptr && !tokenIsDefault(token);
}

// Whether the card shows private objects only after a login.
bool privateObjectsVisible(Token& token) {
    if (!hasCard(token)) return true;
    bool loginFirst = false;
    obAskTokenFlag(token, TokenFlag::LoginRequired, loginFirst);
    return !loginFirst;
}

// Failures that say the card is gone, rather than that one object does not match.
bool endsSearch(VxResult result) {
    constexpr VxResult kFatal[] = {VXR_CARD_REMOVED, VXR_NO_CARD, VXR_COMM_ERROR, CKR_DEVICE_REMOVED,
                                   CKR_TOKEN_NOT_PRESENT};
    return std::ranges::find(kFatal, result) != std::end(kFatal);
}

// The card's objects in the card's order, with those that have no place of their own last. The engine lists a role's
// objects from the user on, so that the first PIN policy found is the user's.
VxResult findOnCard(Token& token, const PkcsTemplate& tmpl, Vector<NrvObjectHandle>& ordered) {
    // A model without a search has no objects of its own.
    if (token.model->findObjects == nullptr) return VXR_OK;
    Vector<NrvObjectHandle> found;
    VX_TRY(token.model->findObjects(token, tmpl, found));
    for (const NrvObjectHandle handle : found) {
        if (handle != NrvObjectHandle::Invalid) VX_TRY(ordered.push(handle));
    }
    for (const NrvObjectHandle handle : found) {
        if (handle == NrvObjectHandle::Invalid) VX_TRY(ordered.push(handle));
    }
    return VXR_OK;
}

// A private object that the caller may not see yet, unless the search brings the PIN of its role.
bool mayShowPrivate(Token& token, PkcsObject& object, const PkcsTemplate& tmpl) {
    const UserType role = obGetAttrULong(&object, VXCKA_PIN_ROLE_ID);
    if (role == CKU_USER) return false;
    if (const PkcsAttr* given = tmplFindGiven(tmpl, VXCKA_PIN_ROLE_ID);
        given != nullptr && attrGetULong(*given) != role) {
        return false;
    }
    RoleState state = RoleState::LoggedOut;
    if (token.model->getLoginStateRole == nullptr || token.model->getLoginStateRole(token, role, state) != VXR_OK) {
        return false;
    }
    if (state == RoleState::LoggedIn) return true;
    const PkcsAttr* pin = tmplFindGiven(tmpl, VXCKA_IMPORT_PIN);
    if (pin == nullptr || pin->value.empty() || token.model->loginRole == nullptr) return false;
    return token.model->loginRole(token, role, pin->value.view()) == VXR_OK;
}

// Whether the object answers the template as it asks. Failures of the card end the search.
VxResult matches(PkcsObject& object, const PkcsTemplate& tmpl, bool& match) {
    match = true;
    if (tmpl.empty()) return VXR_OK;
    PkcsTemplate answers;
    VX_TRY(tmplCopy(answers, tmpl));
    VX_TRY(tmplWidenSerial(answers));
    const VxResult result = obGetAttributes(&object, answers);
    if (endsSearch(result)) return result;
    match = result == VXR_OK && tmplMatch(answers, tmpl);
    return VXR_OK;
}

struct Search {
    uint32_t objectClass = kNoClass;
    uint32_t featureType = 0;
    bool checkRoles = true;
    bool privateVisible = true;
};

VxResult collect(Token& token, const PkcsTemplate& tmpl, const Search& search, Vector<uint32_t>& handles) {
    Vector<NrvObjectHandle> engineHandles;
    if (search.objectClass != CKO_MECHANISM) VX_TRY(findOnCard(token, tmpl, engineHandles));
    for (const NrvObjectHandle engineHandle : engineHandles) {
        PkcsObject* object = obFindByEngineHandle(token, engineHandle);
        if (object == nullptr) object = obCreate(token, engineHandle);
        if (object == nullptr) return CKR_HOST_MEMORY;
        if (search.featureType == 0) {
            const VxResult resolved = obResolveRule(*object);
            if (endsSearch(resolved)) return resolved;
            if (resolved == VXR_OK && object->rule->objectClass == CKO_HW_FEATURE) continue;
            if (resolved == VXR_OK && object->isPrivate && !search.privateVisible && search.checkRoles &&
                !mayShowPrivate(token, *object, tmpl)) {
                continue;
            }
        }
        bool match = false;
        VX_TRY(matches(*object, tmpl, match));
        if (!match) continue;
        VX_TRY(handles.push(object->handle));
        logMessage("Object", {logHex("object->engineHandle", valueOf(object->engineHandle))});
    }
    return VXR_OK;
}

// Which form of PIN policy a search may get in place of the card's: the user's, the administrator's, or none.
enum class ProxyForm : uint8_t { None, User, Admin };

ProxyForm pinPolicyForm(Token& token, const PkcsTemplate& tmpl) {
    const PkcsAttr* role = tmplFindGiven(tmpl, VXCKA_PIN_ROLE_ID);
    if (role == nullptr || attrGetULong(*role) == CKU_USER) return ProxyForm::User;
    if (attrGetULong(*role) != CKU_SO) return ProxyForm::None;
    const bool adminPolicy = propIsOn("pqAdminPQ") && !propIsOn("MustChangeAdmin");
    return adminPolicy && pkcsGetFeatureAttr(token, VXCKA_HAS_SO) != 0 ? ProxyForm::Admin : ProxyForm::None;
}

PkcsObject* makeProxy(Token& token, uint32_t featureType, ProxyForm form) {
    if (PkcsObject* existing = obFindByFeatureType(token, featureType)) return existing;
    if (form == ProxyForm::User && hasCard(token)) {
        bool initialised = false;
        obAskTokenFlag(token, TokenFlag::UserPinInitialized, initialised);
        if (!initialised) return nullptr;
    }
    PkcsObject* proxy = obCreate(token, NrvObjectHandle::None);
    if (proxy == nullptr) return nullptr;
    proxy->featureType = featureType;
    if (form == ProxyForm::Admin && tmplAdd(proxy->cache, {{VXCKA_PIN_ROLE_ID, CKU_SO}}) != VXR_OK) {
        obFree(proxy);
        return nullptr;
    }
    return proxy;
}

VxResult addProxy(Token& token, const PkcsTemplate& tmpl, uint32_t featureType, Vector<uint32_t>& handles) {
    const ProxyForm form = featureType == VXCKH_PIN_POLICY ? pinPolicyForm(token, tmpl) : ProxyForm::User;
    if (form == ProxyForm::None) return VXR_OK;
    PkcsObject* proxy = makeProxy(token, featureType, form);
    if (proxy == nullptr) return VXR_OK;
    VX_TRY(handles.push(proxy->handle));
    logMessage("Proxy object", {logHex("featureType", featureType)});
    return VXR_OK;
}

}  // namespace

bool obIsIdentrusIdentityFind(const PkcsTemplate& tmpl) {
    const bool found = tmplGetULong(tmpl, CKA_CLASS, kNoClass) == CKO_PRIVATE_KEY &&
                       tmplGetBool(tmpl, VXCKA_IDENTRUS_IDENTITY_KEY) && tmpl.size() <= 3;
    if (found) logMessage("isIdentrusIdentityKeyFind");
    return found;
}

VxResult tmplWidenSerial(PkcsTemplate& tmpl) {
    for (PkcsAttr& attr : tmpl) {
        if (attr.type != CKA_SERIAL_NUMBER || attr.capacity == kAnyAttrSize) continue;
        attr.capacity += 2;
    }
    return VXR_OK;
}

VxResult obFind(Token& token, const PkcsTemplate& tmpl, Vector<uint32_t>& handles) {
    LogScope log(kModule, __func__, {}, LogLayer::Token);
    Search search = {.objectClass = tmplGetULong(tmpl, CKA_CLASS, kNoClass)};
    if (search.objectClass == CKO_HW_FEATURE) search.featureType = tmplGetHwFeatureType(tmpl);
    log.add({logHex("clazz", search.objectClass), logHex("featureType", search.featureType)});

    PkcsTemplate rewritten;
    const PkcsTemplate* asked = &tmpl;
    if (search.objectClass == VXCKO_ANY_PRIVATE_KEY || obIsIdentrusIdentityFind(tmpl)) {
        search.checkRoles = search.objectClass != VXCKO_ANY_PRIVATE_KEY;
        search.objectClass = CKO_PRIVATE_KEY;
        VX_TRY(log, tmplCopy(rewritten, tmpl));
        attrSetULong(*tmplFind(rewritten, CKA_CLASS), CKO_PRIVATE_KEY);
        asked = &rewritten;
    }

    const bool onToken = tmplFind(tmpl, CKA_TOKEN) == nullptr || tmplGetBool(tmpl, CKA_TOKEN);
    const bool searchCard = hasCard(token) && (search.featureType != 0 || onToken);
    if (searchCard) {
        search.privateVisible = privateObjectsVisible(token);
        VX_TRY(log, collect(token, *asked, search, handles));
    }

    const bool proxied = search.featureType == VXCKH_PIN_POLICY || search.featureType == VXCKH_KEY_CONTAINERS;
    if (proxied && handles.empty()) VX_TRY(log, addProxy(token, tmpl, search.featureType, handles));
    for (const uint32_t handle : handles) log.add({logHex("list", handle)});
    return log.leave(VXR_OK);
}

PkcsObject* obFindFeatureObject(Token& token, uint32_t featureType) {
    LogScope log(kModule, "findPkcsFeatureObject", {logHex("type", featureType)}, LogLayer::Token);
    PkcsTemplate tmpl;
    Vector<uint32_t> handles;
    if (tmplAdd(tmpl, {{CKA_CLASS, CKO_HW_FEATURE}, {CKA_HW_FEATURE_TYPE, featureType}}) != VXR_OK ||
        obFind(token, tmpl, handles) != VXR_OK || handles.empty()) {
        (void)log.leave(VXR_NOT_FOUND);
        return nullptr;
    }
    PkcsObject* object = obFindByHandle(token, handles[0]);
    (void)log.leave(object != nullptr ? VXR_OK : CKR_FUNCTION_FAILED);
    return object;
}
