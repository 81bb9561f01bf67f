#include "PKCS11/token/object.h"

#include "CRYPTO/hash.h"
#include "CRYPTO/mechanisms.h"
#include "PKCS11/token/certificate_names.h"
#include "PKCS11/token/pin_policy_object.h"
#include "PKCS11/token/pkcs_handle.h"
#include "PROPERTY/settings.h"
#include "log/log.h"

namespace {

// The card refuses to describe an object that it keeps for a role that is not logged in.
bool meansHidden(VxResult result) {
    constexpr VxResult kRefusals[] = {VXR_ACCESS_DENIED, VXR_PIN_INCORRECT, CKR_ATTRIBUTE_SENSITIVE, CKR_PIN_INCORRECT,
                                      CKR_PIN_EXPIRED,   CKR_PIN_LOCKED,    CKR_USER_NOT_LOGGED_IN};
    return std::ranges::find(kRefusals, result) != std::end(kRefusals);
}

// Records that are answered already stay out of the card's way, and come back at the end.
class SetAside : Pinned {
public:
    explicit SetAside(PkcsTemplate& tmpl) : tmpl_(tmpl) {}
    ~SetAside() {
        for (PkcsAttr& attr : aside_) (void)tmpl_.push(std::move(attr));
    }

    VxResult take() {
        for (PkcsAttr* attr = tmpl_.begin(); attr != tmpl_.end();) {
            if (!attr->answered) {
                ++attr;
                continue;
            }
            VX_TRY(aside_.push(std::move(*attr)));
            tmpl_.erase(attr);
        }
        return VXR_OK;
    }

private:
    PkcsTemplate& tmpl_;
    PkcsTemplate aside_;
};

bool hasUnanswered(const PkcsTemplate& tmpl) {
    return std::ranges::any_of(tmpl, [](const PkcsAttr& attr) { return !attr.answered; });
}

void answerFromCache(const PkcsObject& object, PkcsTemplate& tmpl) {
    for (PkcsAttr& attr : tmpl) {
        const PkcsAttr* cached = attr.answered ? nullptr : tmplFind(object.cache, attr.type);
        if (cached != nullptr) attrPutValue(attr, cached->value.view());
    }
}

VxResult readFromCard(PkcsObject& object, PkcsTemplate& tmpl) {
    switch (object.featureType) {
        case VXCKH_PIN_POLICY: return pinPolicyFromSettings(object, tmpl);
        case VXCKH_KEY_CONTAINERS: return keyContainersAnswer(object, tmpl);
        default: break;
    }
    const NrvModelOps* model = object.token->model;
    if (model == nullptr || model->readObject == nullptr) return VXR_NOT_SUPPORTED;
    return model->readObject(*object.token, object.engineHandle, tmpl);
}

// What the object's kind says of an attribute that the card does not know.
void putDefault(const AttrRule& rule, PkcsAttr& attr) {
    attrClear(attr);
    switch (attrFormat(attr.type)) {
        case AttrFormat::Bool: attrPutULong(attr, has(rule.flags, AttrRuleFlags::DefaultTrue) ? 1 : 0); return;
        case AttrFormat::ULong:
            attrPutULong(attr, attr.type == VXCKA_PIN_ENCODING  ? kCodePageUtf8
                               : attr.type == VXCKA_PIN_ROLE_ID ? 1
                                                                : 0);
            return;
        default: attrPutValue(attr, {}); return;
    }
}

void keepAnswers(PkcsObject& object, PkcsTemplate& tmpl) {
    if (object.rule == nullptr) return;
    for (PkcsAttr& attr : tmpl) {
        const AttrRule* rule = tmplRuleFor(*object.rule, attr.type);
        if (attr.error == CKR_ATTRIBUTE_TYPE_INVALID && rule != nullptr) {
            putDefault(*rule, attr);
        } else if (attr.error == VXR_OK && !attr.value.empty()) {
            (void)tmplCacheAttr(*object.rule, object.cache, attr);  // a cache that stays short only costs a read
        }
    }
}

uint32_t readULong(PkcsObject& object, AttrType type, VxResult& result) {
    PkcsTemplate tmpl;
    result = tmplAddQueries(tmpl, {type});
    if (result == VXR_OK) result = obFetchAttributes(object, tmpl);
    if (result == VXR_OK) result = tmpl[0].error;
    return result == VXR_OK ? attrGetULong(tmpl[0]) : 0;
}

// The record's own answers: its class, subtype, privacy and that it lives on the token.
void answerFromRecord(const PkcsObject& object, PkcsTemplate& tmpl) {
    const TemplateRule& row = *object.rule;
    for (PkcsAttr& attr : tmpl) {
        if (attr.answered) continue;
        if (tmplRuleFor(row, attr.type) == nullptr) {
            logMessage("Invalid attribute type", {logHex("type", attr.type)});
            attrSetError(attr, CKR_ATTRIBUTE_TYPE_INVALID);
        } else if (attr.type == CKA_CLASS) {
            attrPutULong(attr, row.objectClass);
        } else if (attr.type == CKA_TOKEN) {
            attrPutULong(attr, 1);
        } else if (attr.type == CKA_PRIVATE) {
            attrPutULong(attr, object.isPrivate ? 1 : 0);
        } else if (attr.type == row.subtypeAttr) {
            attrPutULong(attr, row.subtype);
        }
    }
}

// The card says only whether an RSA key was made on it; the rest follows from that.
VxResult answerRsaPrivateKey(PkcsObject& object, PkcsTemplate& tmpl) {
    for (PkcsAttr& attr : tmpl) {
        if (attr.answered || attr.type != CKA_KEY_GEN_MECHANISM) continue;
        VxResult result = VXR_OK;
        const bool local = readULong(object, CKA_LOCAL, result) != 0;
        if (result != VXR_OK) return result;
        attrPutULong(attr, local ? CKM_RSA_PKCS_KEY_PAIR_GEN : CK_UNAVAILABLE_INFORMATION);
    }
    Vector<PkcsAttr*> renamed;
    for (PkcsAttr& attr : tmpl) {
        if (attr.answered || (attr.type != CKA_NEVER_EXTRACTABLE && attr.type != CKA_ALWAYS_SENSITIVE)) continue;
        VX_TRY(renamed.push(&attr));
    }
    // Both are what the card says of CKA_LOCAL.
    Vector<AttrType> types;
    for (PkcsAttr* attr : renamed) {
        VX_TRY(types.push(attr->type));
        attr->type = CKA_LOCAL;
    }
    const VxResult result = obFetchAttributes(object, tmpl);
    for (size_t i = 0; i < renamed.size(); ++i) renamed[i]->type = types[i];
    return result;
}

VxResult answerByClass(PkcsObject& object, PkcsTemplate& tmpl) {
    const TemplateRule& row = *object.rule;
    switch (row.objectClass) {
        case CKO_HW_FEATURE:
            if (row.subtype == VXCKH_TOKEN_INFO) return pkcsFillTokenInfo(object, tmpl);
            if (row.subtype == VXCKH_PIN_POLICY) return pinPolicyAnswer(object, tmpl);
            return obFetchAttributes(object, tmpl);
        case CKO_CERTIFICATE: return certAnswer(object, tmpl);
        case CKO_PRIVATE_KEY:
            if (row.subtype == CKK_RSA && object.token->model != nullptr) return answerRsaPrivateKey(object, tmpl);
            return obFetchAttributes(object, tmpl);
        default: return obFetchAttributes(object, tmpl);
    }
}

// Every failed record loses its length; a sensitive one ends the answer at once.
VxResult resultOf(PkcsTemplate& tmpl) {
    VxResult result = VXR_OK;
    for (PkcsAttr& attr : tmpl) {
        if (attr.error == VXR_OK) continue;
        attr.length = CK_UNAVAILABLE_INFORMATION;
        if (attr.error == CKR_ATTRIBUTE_SENSITIVE) {
            logMessage("Attribute Sensitive error", {logHex("a->type", attr.type)});
            return CKR_ATTRIBUTE_SENSITIVE;
        }
        if (attr.error == CKR_ATTRIBUTE_TYPE_INVALID) {
            logMessage("Attribute invalid type", {logHex("a->type", attr.type)});
            result = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (result == VXR_OK) {
            result = attr.error;
        }
    }
    return result;
}

}  // namespace

void obAskTokenFlag(Token& token, TokenFlag flag, bool& value) {
    if (token.model != nullptr && token.model->getTokenFlag != nullptr) token.model->getTokenFlag(token, flag, value);
}

PkcsObject* obCreate(Token& token, NrvObjectHandle engineHandle) {
    Owned<PkcsObject> object = makeOwned<PkcsObject>();
    if (!object) return nullptr;
    object->handle = pkcsHandleNew();
    if (object->handle == 0) return nullptr;
    object->token = &token;
    object->engineHandle = engineHandle;
    listInsertBefore(*object, token.objects);
    return object.release();
}

void obFree(PkcsObject* object) {
    if (object == nullptr) return;
    pkcsHandleFree(object->handle);
    listRemove(*object);
    memDelete(object);
}

void obFreeAll(Token& token) {
    for (PkcsObject& object : ListOf<PkcsObject>(token.objects)) obFree(&object);
}

PkcsObject* obFindByHandle(Token& token, uint32_t handle) {
    for (PkcsObject& object : ListOf<PkcsObject>(token.objects)) {
        if (object.handle == handle) return &object;
    }
    return nullptr;
}

PkcsObject* obFindByEngineHandle(Token& token, NrvObjectHandle engineHandle) {
    for (PkcsObject& object : ListOf<PkcsObject>(token.objects)) {
        if (object.engineHandle == engineHandle && object.featureType == 0) return &object;
    }
    return nullptr;
}

PkcsObject* obFindByFeatureType(Token& token, uint32_t featureType) {
    for (PkcsObject& object : ListOf<PkcsObject>(token.objects)) {
        if (object.featureType == featureType) return &object;
    }
    return nullptr;
}

VxResult obResolveRule(PkcsObject& object) {
    if (object.rule != nullptr) return VXR_OK;
    VxResult result = VXR_OK;
    const uint32_t objectClass = readULong(object, CKA_CLASS, result);
    VX_TRY(result);
    const AttrType subtypeAttr = tmplRuleSubtypeAttr(objectClass);
    uint32_t subtype = 0;
    if (subtypeAttr != kNoSubtypeAttr) {
        subtype = readULong(object, subtypeAttr, result);
        VX_TRY(result);
    }
    const TemplateRule* rule = tmplFindRule(objectClass, subtype);
    if (rule == nullptr) return CKR_FUNCTION_FAILED;
    if (objectClass != CKO_HW_FEATURE) {
        object.isPrivate = readULong(object, CKA_PRIVATE, result) != 0;
        VX_TRY(result);
    }
    object.rule = rule;
    return VXR_OK;
}

VxResult obFetchAttributes(PkcsObject& object, PkcsTemplate& tmpl) {
    SetAside aside(tmpl);
    VX_TRY(aside.take());
    answerFromCache(object, tmpl);
    if (!hasUnanswered(tmpl)) return VXR_OK;
    VX_TRY(readFromCard(object, tmpl));
    keepAnswers(object, tmpl);
    return VXR_OK;
}

VxResult obGetAttributes(PkcsObject* object, PkcsTemplate& tmpl) {
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    VX_TRY(obResolveRule(*object));
    answerFromRecord(*object, tmpl);
    VX_TRY(answerByClass(*object, tmpl));
    return resultOf(tmpl);
}

uint32_t obGetAttrULong(PkcsObject* object, AttrType type) {
    if (object == nullptr) return 0;
    PkcsTemplate tmpl;
    if (tmplAddQueries(tmpl, {type}) != VXR_OK) return 0;
    const VxResult result = obGetAttributes(object, tmpl);
    if (result != VXR_OK) return type == CKA_PRIVATE && meansHidden(result) ? 1 : 0;
    return attrGetULong(tmpl[0]);
}

VxResult obGetPinEncoding(PkcsObject* object, uint32_t& encoding) {
    if (object == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    PkcsTemplate tmpl;
    VX_TRY(tmplAddQueries(tmpl, {VXCKA_PIN_ENCODING}));
    VX_TRY(obGetAttributes(object, tmpl));
    encoding = attrGetULong(tmpl[0]);
    return VXR_OK;
}

PkcsObject* pkcsFindFeatureObject2(Token& token) {
    return obFindFeatureObject(token, VXCKH_TOKEN_INFO);
}

PkcsObject* pkcsFindFeatureObject3(Token& token) {
    return obFindFeatureObject(token, VXCKH_PIN_POLICY);
}

uint32_t pkcsGetFeatureAttr(Token& token, AttrType type) {
    return obGetAttrULong(pkcsFindFeatureObject2(token), type);
}

VxResult pkcsFillTokenInfo(PkcsObject& object, PkcsTemplate& tmpl) {
    Token& token = *object.token;
    if (PkcsAttr* hash = tmplFind(tmpl, VXCKA_HASHVAL); hash != nullptr && !hash->answered) {
        // Names the card and its content at once: it changes with the marker.
        Digest digest;
        if (token.model == nullptr) {
            attrSetError(*hash, CKR_ATTRIBUTE_TYPE_INVALID);
        } else {
            VX_TRY(hashOf(sha1Init, {ByteView(token.serial), ByteView(token.marker)}, digest));
            attrPutValue(*hash, digest.view());
        }
    }
    VX_TRY(obFetchAttributes(object, tmpl));
    if (PkcsAttr* timeout = tmplFind(tmpl, VXCKA_PIN_TIMEOUT);
        timeout != nullptr && timeout->error == VXR_OK && attrGetULong(*timeout) == 0xFFFFFFFF) {
        attrPutULong(*timeout, propGetIntOrZero("PasswordTimeout"));
    }
    return VXR_OK;
}
