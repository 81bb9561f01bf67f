/*
 * Checks a caller's template against the rule chain of its kind of object, completes it, and
 * decides which attributes may be cached. pkcsValidateTemplate first passes the given attributes
 * to checkGiven and then walks the chain with addIfMissing, so a refusal in the first pass leaves
 * the template as it came. A failure in the second pass can leave some attributes already added.
 */
#include "data/template_rules.h"

#include "log/log.h"

namespace {

using enum AttrRuleFlags;

// kNoSubtypeAttr is 0, which is also the value of CKA_CLASS. Without the first test, the class of
// a CKO_MECHANISM template, 7, would be compared with subtype 0 and refused.
bool isSubtypeAttr(const TemplateRule& kind, AttrType type) {
    return kind.subtypeAttr != kNoSubtypeAttr && type == kind.subtypeAttr;
}

VxResult refuse(VxResult result, const char* why, LogItems items) {
    logMessage(why, items);
    return result;
}

VxResult checkGiven(const TemplateRule& kind, const PkcsAttr& attr, AttrRuleFlags forbidden) {
    const LogItem type = logHex("type", attr.type);
    const AttrRule* rule = tmplRuleFor(kind, attr.type);
    if (rule == nullptr) return refuse(CKR_ATTRIBUTE_TYPE_INVALID, "Invalid attribute type", {type});
    if (has(rule->flags, forbidden)) return refuse(CKR_TEMPLATE_INCONSISTENT, "Can't set attribute", {type});

    const uint32_t value = attrGetULong(attr);
    if (isSubtypeAttr(kind, attr.type) && value != kind.subtype) {
        return refuse(CKR_TEMPLATE_INCONSISTENT, "Invalid attribute", {type, logHex("x", value)});
    }
    if (attr.type == CKA_CLASS && value != kind.objectClass) {
        return refuse(CKR_TEMPLATE_INCONSISTENT, "Invalid CKA_CLASS", {logHex("x", value)});
    }
    return VXR_OK;
}

VxResult addIfMissing(PkcsTemplate& tmpl, const TemplateRule& kind, const AttrRule& rule, AttrRuleFlags required) {
    if (has(rule.flags, NoDefault) || rule.type >= kFirstInternalAttrType || tmplFind(tmpl, rule.type)) return VXR_OK;
    // Class and subtype are filled in ahead of the required test, so leaving them out never counts
    // as incomplete.
    if (rule.type == CKA_CLASS) return tmplAdd(tmpl, {{CKA_CLASS, kind.objectClass}});
    if (isSubtypeAttr(kind, rule.type)) return tmplAdd(tmpl, {{rule.type, kind.subtype}});
    if (has(rule.flags, required)) {
        return refuse(CKR_TEMPLATE_INCOMPLETE, "Missing attribute", {logHex("type", rule.type)});
    }
    if (has(rule.flags, DefaultTrue)) return tmplAdd(tmpl, {{rule.type, true}});
    return tmplAddQueries(tmpl, {rule.type});
}

}  // namespace

const AttrRule* tmplRuleFor(const TemplateRule& kind, AttrType type) {
    for (const AttrRuleList* list = kind.attributes; list != nullptr; list = list->next) {
        for (const AttrRule& rule : list->rules) {
            if (rule.type == type) return &rule;
        }
    }
    return nullptr;
}

VxResult pkcsValidateTemplate(PkcsTemplate& tmpl, uint32_t objectClass, uint32_t subtype, TemplateUse use) {
    const TemplateRule* kind = tmplFindRule(objectClass, subtype);
    if (kind == nullptr) return CKR_TEMPLATE_INCONSISTENT;

    const bool generated = use == TemplateUse::Generate;
    for (const PkcsAttr& attr : tmpl) {
        // Attributes marked isDefault skip the check but still count as present for addIfMissing.
        if (!attr.isDefault) VX_TRY(checkGiven(*kind, attr, generated ? GenerateForbids : CreateForbids));
    }
    for (const AttrRuleList* list = kind->attributes; list != nullptr; list = list->next) {
        for (const AttrRule& rule : list->rules) {
            VX_TRY(addIfMissing(tmpl, *kind, rule, generated ? GenerateNeeds : CreateNeeds));
        }
    }
    // The rules hold no default for CKA_PRIVATE, so private keys are dealt with here.
    if (objectClass == CKO_PRIVATE_KEY && tmplIsPrivateDefault(tmpl)) pkcsSetDefaultAttr(tmpl, CKA_PRIVATE, true);
    return VXR_OK;
}

// VXR_OK does not mean that the attribute was cached: an RSA CKA_MODULUS may be, a Changeable
// CKA_LABEL is passed over.
VxResult tmplCacheAttr(const TemplateRule& kind, PkcsTemplate& cache, const PkcsAttr& attr) {
    if (kind.objectClass == CKO_HW_FEATURE || tmplFind(cache, attr.type)) return VXR_OK;
    const AttrRule* rule = tmplRuleFor(kind, attr.type);
    if (rule == nullptr || has(rule->flags, Sensitive | Changeable | Computed)) return VXR_OK;
    return tmplAdd(cache, {{attr.type, attr.value.view()}});
}
