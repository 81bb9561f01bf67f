#include "data/attribute_log.h"

#include <tuple>

#include "TOOL/base/strings.h"

namespace {

// Room for the longest name and what is put around it.
using ItemName = FixedString<64>;

ItemName nameOf(AttrType type) {
    ItemName name;
    const AttrName* row = attrFindName(type);
    std::ignore = row ? name.assign(row->name) : strPrintf(name, "a%08lx", static_cast<unsigned long>(type));
    return name;
}

LogItem valueItem(const char* name, const PkcsAttr& attr) {
    const ByteView value = attr.value.view();
    switch (attrFormat(attr.type)) {
        case AttrFormat::Bool:
            return value.size() == sizeof(uint8_t) ? logInt(name, attrGetULong(attr)) : logBytes(name, value);
        case AttrFormat::ULong:
            return value.size() == sizeof(uint32_t) ? logHex(name, attrGetULong(attr)) : logBytes(name, value);
        case AttrFormat::Text: return logString(name, asText(value));
        case AttrFormat::SecretBytes:
        case AttrFormat::SecretBigInteger: return logSecretBytes(name, value);
        default: return logBytes(name, value);
    }
}

}  // namespace

void pkcsLogAttribute(const LogScope& log, const PkcsAttr& attr) {
    if (logGetLevel() > 0) return;
    ItemName name = nameOf(attr.type);
    if (attr.error != VXR_OK) {
        if (strPrintf(name, "%s(err)", name.c_str())) log.add({logHex(name.c_str(), attr.error)});
    } else if (attr.value.empty()) {
        if (strPrintf(name, "[%s]", name.c_str())) log.add({logInt(name.c_str(), attr.length)});
    } else {
        log.add({valueItem(name.c_str(), attr)});
    }
}

void pkcsLogAttributeType(const LogScope& log, const PkcsAttr& attr) {
    if (logGetLevel() > 0) return;
    log.add({logInt(nameOf(attr.type).c_str(), attr.length)});
}
