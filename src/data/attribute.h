// One typed attribute. It is either a statement ("the label is ...") or a query that somebody answers with attrPut* or
// attrSetError. It owns its value and wipes it, and an answer brings its own room, so nobody asks for a length first:
//
//     PkcsAttr modulus = attrInit(CKA_MODULUS);
//     ... attrPutValue(modulus, bytes) ...
//     if (modulus.error == VXR_OK) use(modulus.value.view());
#pragma once

#include "TOOL/base/buffer.h"
#include "data/attribute_names.h"
#include "data/constants.h"

// Bytes that lie in place while they are few, so that storing a number cannot fail.
class AttrValue {
public:
    [[nodiscard]] VxResult assign(ByteView bytes);
    void clear() { *this = {}; }

    ByteView view() const { return long_.empty() ? short_.view() : long_.view(); }
    size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }

private:
    Secret<sizeof(uint32_t)> short_;
    Buffer long_;
};

inline constexpr size_t kAnyAttrSize = SIZE_MAX;

struct PkcsAttr {
    AttrType type = 0;
    AttrValue value;
    size_t capacity = kAnyAttrSize;  // the longest answer that the asker takes
    uint32_t length = 0;             // of the value, or of the answer that did not fit, or CK_UNAVAILABLE_INFORMATION
    VxResult error = VXR_OK;
    bool answered = false;  // a value or an error was put
    bool isDefault = true;  // false for a value from outside: the rules examine it, and a role or PIN counts as given
};

// An unanswered attribute. A BOOL or ULONG starts as 0, and its capacity is its size.
PkcsAttr attrInit(AttrType type, size_t capacity = kAnyAttrSize);

// Drops the value, the error and the answered mark.
void attrClear(PkcsAttr& attr);

// Clears the attribute and states its value. attrSetULong is for BOOL and ULONG types only.
void attrSetULong(PkcsAttr& attr, uint32_t value);
[[nodiscard]] VxResult attrSetValue(PkcsAttr& attr, ByteView value);

// A BOOL as 0 or 1, or a ULONG. 0 for null, for an attribute with an error and for other formats.
uint32_t attrGetULong(const PkcsAttr* attr);
inline uint32_t attrGetULong(const PkcsAttr& attr) {
    return attrGetULong(&attr);
}

// Answers. One that does not fit, or finds no memory, becomes the attribute's error.
void attrPutValue(PkcsAttr& attr, ByteView value);
void attrPutText(PkcsAttr& attr, std::string_view text);
void attrPutULong(PkcsAttr& attr, uint32_t value);  // in the type's size; empty unless it is a BOOL or ULONG
void attrPutU16(PkcsAttr& attr, uint16_t value);
void attrPutU64(PkcsAttr& attr, uint64_t value);
void attrPutU32BE(PkcsAttr& attr, uint32_t value);  // without leading zero bytes

// Answers with an error, unless the attribute has a graver one.
void attrSetError(PkcsAttr& attr, VxResult error);

// Same type and value. A serial number also equals its DER encoding.
bool attrEqual(const PkcsAttr& a, const PkcsAttr& b);

// A CK_DATE: the digits YYYYMMDD.
using PkcsDate = ByteArray<8>;

// The time counts seconds since 1970.
[[nodiscard]] bool pkcsTimeToDate(PkcsDate& date, int64_t time);
