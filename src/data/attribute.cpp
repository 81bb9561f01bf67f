#include "data/attribute.h"

#include <tuple>

#include "TOOL/base/assertion.h"
#include "TOOL/base/big_endian.h"
#include "TOOL/base/byte_writer.h"
#include "TOOL/base/clock.h"
#include "TOOL/base/flags.h"
#include "TOOL/base/strings.h"
#include "data/der.h"
#include "log/log.h"

namespace {

// The gravest first. An error that is not listed is graver than all of them.
constexpr VxResult kErrorsByGravity[] = {
    CKR_ATTRIBUTE_SENSITIVE,
    CKR_ATTRIBUTE_TYPE_INVALID,
    CKR_BUFFER_TOO_SMALL,
    VXR_OK,
};

ptrdiff_t errorRank(VxResult error) {
    const VxResult* found = std::ranges::find(kErrorsByGravity, error);
    return found == std::end(kErrorsByGravity) ? -1 : found - std::begin(kErrorsByGravity);
}

// 0 for a type that holds no number.
size_t numberSize(AttrType type) {
    switch (attrFormat(type)) {
        case AttrFormat::Bool: return sizeof(uint8_t);
        case AttrFormat::ULong: return sizeof(uint32_t);
        default: return 0;
    }
}

// Makes `number` what the type can hold, and gives its bytes.
ByteView numberBytes(AttrType type, uint32_t& number) {
    if (attrFormat(type) == AttrFormat::Bool) number = number != 0;
    return bytesOf(number).first(numberSize(type));
}

bool isEncodingOfSerial(ByteView encoded, ByteView serial) {
    return encoded.size() == serial.size() + 2 && encoded[0] == valueOf(DerTag::Integer) &&
           encoded[1] == serial.size() && bytesEqual(encoded.subspan(2), serial);
}

}  // namespace

VxResult AttrValue::assign(ByteView bytes) {
    // Built aside, because `bytes` may be a view of this value.
    AttrValue fresh;
    if (!fresh.short_.assign(bytes) && fresh.long_.assign(bytes) != VXR_OK) return CKR_HOST_MEMORY;
    *this = std::move(fresh);
    return VXR_OK;
}

PkcsAttr attrInit(AttrType type, size_t capacity) {
    PkcsAttr attr;
    attr.type = type;
    attr.capacity = capacity;
    if (const size_t size = numberSize(type); size != 0) {
        attr.capacity = size;
        attrSetULong(attr, 0);
    }
    return attr;
}

void attrClear(PkcsAttr& attr) {
    std::ignore = attrSetValue(attr, {});
}

VxResult attrSetValue(PkcsAttr& attr, ByteView value) {
    VX_TRY(attr.value.assign(value));
    attr.length = static_cast<uint32_t>(value.size());
    attr.error = VXR_OK;
    attr.answered = false;
    return VXR_OK;
}

void attrSetULong(PkcsAttr& attr, uint32_t value) {
    if (!KVL_CHECK(numberSize(attr.type) != 0, "format==ATT_FORMAT_BOOL || format==ATT_FORMAT_LONG")) return;
    std::ignore = attrSetValue(attr, numberBytes(attr.type, value));  // a number needs no memory
}

uint32_t attrGetULong(const PkcsAttr* attr) {
    if (attr == nullptr || attr->error != VXR_OK) return 0;
    uint32_t number = 0;
    std::ignore = copyBytes(mutableBytesOf(number), atMost(attr->value.view(), numberSize(attr->type)));
    return attrFormat(attr->type) == AttrFormat::Bool ? number != 0 : number;
}

void attrPutValue(PkcsAttr& attr, ByteView value) {
    attr.length = static_cast<uint32_t>(value.size());
    attr.answered = true;

    const bool fits = value.size() <= attr.capacity;
    if (!fits) logMessage("Attribute buffer is small", {logHex("a->type", attr.type)});
    if (const VxResult error = fits ? attr.value.assign(value) : CKR_BUFFER_TOO_SMALL; error != VXR_OK) {
        attr.value.clear();
        attrSetError(attr, error);
    }
}

void attrPutText(PkcsAttr& attr, std::string_view text) {
    attrPutValue(attr, asBytes(text));
}

void attrPutULong(PkcsAttr& attr, uint32_t value) {
    attrPutValue(attr, numberBytes(attr.type, value));
}

void attrPutU16(PkcsAttr& attr, uint16_t value) {
    attrPutValue(attr, bytesOf(value));
}

void attrPutU64(PkcsAttr& attr, uint64_t value) {
    attrPutValue(attr, bytesOf(value));
}

void attrPutU32BE(PkcsAttr& attr, uint32_t value) {
    ByteArray<sizeof value> room;
    attrPutValue(attr, significantBytes(ByteWriter(room).be32(value).written()));
}

void attrSetError(PkcsAttr& attr, VxResult error) {
    if (errorRank(error) < errorRank(attr.error)) attr.error = error;
    if (error == CKR_ATTRIBUTE_SENSITIVE || error == CKR_ATTRIBUTE_TYPE_INVALID) {
        attr.length = CK_UNAVAILABLE_INFORMATION;
    }
    attr.answered = true;
}

bool attrEqual(const PkcsAttr& a, const PkcsAttr& b) {
    const AttrFormat format = attrFormat(a.type);
    if (a.type != b.type || format == AttrFormat::Template) return false;

    const ByteView first = a.value.view();
    const ByteView second = b.value.view();
    if (format == AttrFormat::BigInteger || format == AttrFormat::SecretBigInteger) {
        return beEqualIgnoringZeros(first, second);
    }
    if (bytesEqual(first, second)) return true;
    return a.type == CKA_SERIAL_NUMBER && (isEncodingOfSerial(first, second) || isEncodingOfSerial(second, first));
}

bool pkcsTimeToDate(PkcsDate& date, int64_t time) {
    TimeFields fields;
    FixedString<sizeof(PkcsDate) + 1> digits;
    return timeToFields(time, fields) && strPrintf(digits, "%04d%02d%02d", fields.year, fields.month, fields.day) &&
           copyBytes(date, asBytes(digits.view()));
}
