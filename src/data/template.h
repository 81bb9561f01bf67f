// A template: attributes in the order in which they were added. It owns them and their values.
//
//     PkcsTemplate search;
//     VX_TRY(tmplAdd(search, {{CKA_TOKEN, true}, {CKA_CLASS, CKO_PRIVATE_KEY}, {CKA_ID, id}}));
//
//     PkcsTemplate asked;
//     VX_TRY(tmplAddQueries(asked, {CKA_MODULUS, VXCKA_CONTAINER_INDEX}));
//     ...
//     ByteView modulus = tmplGetBytes(asked, CKA_MODULUS);
//
// Adding or removing an attribute moves the others, so pointers and views into a template do not outlast a change.
#pragma once

#include <initializer_list>

#include "TOOL/base/vector.h"
#include "data/attribute.h"

struct PkcsTemplate : Vector<PkcsAttr> {};

// A type and a value, as written in a call of tmplAdd. It only points at its bytes.
struct AttrEntry {
    constexpr AttrEntry(AttrType attrType, uint32_t value) : type(attrType), isNumber(true), number(value) {}
    constexpr AttrEntry(AttrType attrType, ByteView value) : type(attrType), bytes(value) {}
    AttrEntry(AttrType attrType, std::string_view text) : type(attrType), bytes(asBytes(text)) {}

    AttrType type;
    bool isNumber = false;
    uint32_t number = 0;
    ByteView bytes;
};

using AttrEntries = std::initializer_list<AttrEntry>;

// These append. When memory is short they give CKR_HOST_MEMORY and leave the template as it was.
[[nodiscard]] VxResult tmplAdd(PkcsTemplate& tmpl, AttrEntries entries);
// Values from outside, without the default flag. A role or an import PIN counts only when it is added this way.
[[nodiscard]] VxResult tmplAddGiven(PkcsTemplate& tmpl, AttrEntries entries);
[[nodiscard]] VxResult tmplAddQueries(PkcsTemplate& tmpl, std::initializer_list<AttrType> types);
// A query for an answer of at most `capacity` bytes.
[[nodiscard]] VxResult tmplAddSized(PkcsTemplate& tmpl, AttrType type, size_t capacity);

// The first attribute of the type, or null.
PkcsAttr* tmplFind(PkcsTemplate& tmpl, AttrType type);
const PkcsAttr* tmplFind(const PkcsTemplate& tmpl, AttrType type);
// The same, but an attribute with the default flag counts as absent.
const PkcsAttr* tmplFindGiven(const PkcsTemplate& tmpl, AttrType type);

uint32_t tmplGetULong(const PkcsTemplate& tmpl, AttrType type, uint32_t whenAbsent = 0);
bool tmplGetBool(const PkcsTemplate& tmpl, AttrType type, bool whenAbsent = false);
uint32_t tmplGetHwFeatureType(const PkcsTemplate& tmpl, uint32_t whenAbsent = 0);
// Empty when the attribute is absent or has an error.
ByteView tmplGetBytes(const PkcsTemplate& tmpl, AttrType type);
std::string_view tmplGetText(const PkcsTemplate& tmpl, AttrType type);
// 0 when it is absent or needs more than 32 bits.
uint32_t pkcsGetPublicExponent(const PkcsTemplate& tmpl);

// For these two the attribute must be there.
void pkcsSetDefaultAttr(PkcsTemplate& tmpl, AttrType type, uint32_t value);
bool tmplIsPrivateDefault(const PkcsTemplate& tmpl);

void tmplRemoveRoleId(PkcsTemplate& tmpl);

// The two hold the same types, with equal values.
bool tmplMatch(const PkcsTemplate& a, const PkcsTemplate& b);

// Replaces `to` by unanswered copies of the types, values and default flags. The copies take answers of any size.
[[nodiscard]] VxResult tmplCopy(PkcsTemplate& to, const PkcsTemplate& from);
