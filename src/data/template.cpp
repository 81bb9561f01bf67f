#include "data/template.h"

#include "TOOL/base/assertion.h"
#include "TOOL/base/big_endian.h"

namespace {

VxResult append(PkcsTemplate& tmpl, PkcsAttr attr) {
    return tmpl.push(std::move(attr)) == VXR_OK ? VXR_OK : CKR_HOST_MEMORY;
}

VxResult appendEntry(PkcsTemplate& tmpl, const AttrEntry& entry, bool isDefault) {
    PkcsAttr attr = attrInit(entry.type);
    attr.isDefault = isDefault;
    if (entry.isNumber) {
        attrSetULong(attr, entry.number);
    } else {
        VX_TRY(attrSetValue(attr, entry.bytes));
    }
    return append(tmpl, std::move(attr));
}

// All or nothing. The attributes are made aside first, because an entry may point at a value of `tmpl`, and those
// move when it grows.
template <typename Item, typename Append>
VxResult appendAll(PkcsTemplate& tmpl, std::initializer_list<Item> items, Append appendItem) {
    PkcsTemplate added;
    for (const Item& item : items) VX_TRY(appendItem(added, item));

    const size_t oldSize = tmpl.size();
    for (PkcsAttr& attr : added) {
        if (append(tmpl, std::move(attr)) == VXR_OK) continue;
        while (tmpl.size() > oldSize) tmpl.erase(tmpl.end() - 1);
        return CKR_HOST_MEMORY;
    }
    return VXR_OK;
}

VxResult appendEntries(PkcsTemplate& tmpl, AttrEntries entries, bool isDefault) {
    return appendAll(tmpl, entries, [isDefault](PkcsTemplate& added, const AttrEntry& entry) {
        return appendEntry(added, entry, isDefault);
    });
}

template <typename Template>
auto* findIn(Template& tmpl, AttrType type) {
    auto* found = std::ranges::find(tmpl, type, &PkcsAttr::type);
    return found == tmpl.end() ? nullptr : found;
}

}  // namespace

VxResult tmplAdd(PkcsTemplate& tmpl, AttrEntries entries) {
    return appendEntries(tmpl, entries, true);
}

VxResult tmplAddGiven(PkcsTemplate& tmpl, AttrEntries entries) {
    return appendEntries(tmpl, entries, false);
}

VxResult tmplAddQueries(PkcsTemplate& tmpl, std::initializer_list<AttrType> types) {
    return appendAll(tmpl, types, [](PkcsTemplate& added, AttrType type) { return append(added, attrInit(type)); });
}

VxResult tmplAddSized(PkcsTemplate& tmpl, AttrType type, size_t capacity) {
    return append(tmpl, attrInit(type, capacity));
}

PkcsAttr* tmplFind(PkcsTemplate& tmpl, AttrType type) {
    return findIn(tmpl, type);
}

const PkcsAttr* tmplFind(const PkcsTemplate& tmpl, AttrType type) {
    return findIn(tmpl, type);
}

const PkcsAttr* tmplFindGiven(const PkcsTemplate& tmpl, AttrType type) {
    const PkcsAttr* attr = tmplFind(tmpl, type);
    return attr != nullptr && !attr->isDefault ? attr : nullptr;
}

uint32_t tmplGetULong(const PkcsTemplate& tmpl, AttrType type, uint32_t whenAbsent) {
    const PkcsAttr* attr = tmplFind(tmpl, type);
    return attr ? attrGetULong(attr) : whenAbsent;
}

bool tmplGetBool(const PkcsTemplate& tmpl, AttrType type, bool whenAbsent) {
    return tmplGetULong(tmpl, type, whenAbsent) != 0;
}

uint32_t tmplGetHwFeatureType(const PkcsTemplate& tmpl, uint32_t whenAbsent) {
    return tmplGetULong(tmpl, CKA_HW_FEATURE_TYPE, whenAbsent);
}

ByteView tmplGetBytes(const PkcsTemplate& tmpl, AttrType type) {
    const PkcsAttr* attr = tmplFind(tmpl, type);
    return attr != nullptr && attr->error == VXR_OK ? attr->value.view() : ByteView();
}

std::string_view tmplGetText(const PkcsTemplate& tmpl, AttrType type) {
    return asText(tmplGetBytes(tmpl, type));
}

uint32_t pkcsGetPublicExponent(const PkcsTemplate& tmpl) {
    return beToU32(tmplGetBytes(tmpl, CKA_PUBLIC_EXPONENT));
}

void pkcsSetDefaultAttr(PkcsTemplate& tmpl, AttrType type, uint32_t value) {
    PkcsAttr* attr = tmplFind(tmpl, type);
    if (KVL_CHECK(attr != nullptr, "attr")) attrSetULong(*attr, value);
}

bool tmplIsPrivateDefault(const PkcsTemplate& tmpl) {
    const PkcsAttr* attr = tmplFind(tmpl, CKA_PRIVATE);
    return KVL_CHECK(attr != nullptr, "attr") && attr->isDefault;
}

void tmplRemoveRoleId(PkcsTemplate& tmpl) {
    if (PkcsAttr* role = tmplFind(tmpl, VXCKA_PIN_ROLE_ID)) tmpl.erase(role);
}

bool tmplMatch(const PkcsTemplate& a, const PkcsTemplate& b) {
    const auto equalsItsPeerInB = [&b](const PkcsAttr& attr) {
        const PkcsAttr* peer = tmplFind(b, attr.type);
        return peer != nullptr && attrEqual(attr, *peer);
    };
    const auto occursInA = [&a](const PkcsAttr& attr) { return tmplFind(a, attr.type) != nullptr; };
    return std::ranges::all_of(a, equalsItsPeerInB) && std::ranges::all_of(b, occursInA);
}

VxResult tmplCopy(PkcsTemplate& to, const PkcsTemplate& from) {
    PkcsTemplate copy;
    for (const PkcsAttr& attr : from) VX_TRY(appendEntry(copy, {attr.type, attr.value.view()}, attr.isDefault));
    to = std::move(copy);
    return VXR_OK;
}
