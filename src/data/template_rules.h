// Which attributes each kind of object has, which of them a template must or must not hold, and their defaults.
#pragma once

#include "TOOL/base/flags.h"
#include "data/template.h"

enum class AttrRuleFlags : uint32_t {
    None = 0,
    CreateNeeds = 0x1,
    CreateForbids = 0x2,
    GenerateNeeds = 0x4,
    GenerateForbids = 0x8,
    Sensitive = 0x80,       // never cached
    Changeable = 0x100,     // never cached
    Computed = 0x20000000,  // never cached
    DefaultTrue = 0x10000000,
    NoDefault = 0x80000000,
};
VX_FLAG_SET(AttrRuleFlags);

struct AttrRule {
    AttrType type;
    AttrRuleFlags flags;
};

// Rules that several kinds of object share are listed once, and the lists are chained.
struct AttrRuleList {
    std::span<const AttrRule> rules;
    const AttrRuleList* next;
};

inline constexpr AttrType kNoSubtypeAttr = 0;

// One kind of object: a class and, for most classes, a key, certificate or feature type.
struct TemplateRule {
    uint32_t objectClass;
    AttrType subtypeAttr;
    uint32_t subtype;
    const AttrRuleList* attributes;
};

// The attribute that tells the kinds of a class apart, or kNoSubtypeAttr.
AttrType tmplRuleSubtypeAttr(uint32_t objectClass);

// Null when there is no such kind of object.
const TemplateRule* tmplFindRule(uint32_t objectClass, uint32_t subtype);

// Null when that kind of object has no such attribute.
const AttrRule* tmplRuleFor(const TemplateRule& kind, AttrType type);

// Whether an object is made from given values or generated. That decides what is required and what is forbidden.
enum class TemplateUse : uint8_t { Create, Generate };

// Checks the attributes that came from outside, and adds the missing ones with their defaults.
[[nodiscard]] VxResult pkcsValidateTemplate(PkcsTemplate& tmpl, uint32_t objectClass, uint32_t subtype,
                                            TemplateUse use);

// Copies an attribute into an object's cache, if the rules allow that and it is not there yet.
[[nodiscard]] VxResult tmplCacheAttr(const TemplateRule& kind, PkcsTemplate& cache, const PkcsAttr& attr);
