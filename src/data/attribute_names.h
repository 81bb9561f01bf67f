// The name and the value format of every attribute type.
#pragma once

#include "data/attribute_types.h"

enum class AttrFormat : uint8_t {
    Unknown = 0,
    Bool = 1,   // one byte
    ULong = 2,  // four bytes, least significant first
    Text = 4,
    Bytes = 5,
    SecretBytes = 6,
    BigInteger = 7,  // leading zero bytes do not count
    SecretBigInteger = 8,
    Template = 9,
};

struct AttrName {
    AttrType type;
    AttrFormat format;
    const char* name;
};

// Null for an unknown type.
const AttrName* attrFindName(AttrType type);

AttrFormat attrFormat(AttrType type);
