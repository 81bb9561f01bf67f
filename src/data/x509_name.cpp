#include "data/x509_name.h"

#include "TOOL/base/byte_reader.h"
#include "TOOL/base/byte_writer.h"
#include "data/oid.h"

namespace {

using enum DerTag;

// A longer value is shown as empty.
constexpr size_t kMaxValueLength = 255;

struct NameLabel {
    std::string_view oid;
    std::string_view label;
};

constexpr NameLabel kNameLabels[] = {
    {"2.5.4.6", "C"},
    {"2.5.4.3", "CN"},
    {"1.2.840.113549.1.9.1", "E"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"2.5.4.42", "G"},
    {"2.5.4.43", "I"},
    {"2.5.4.7", "L"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.8", "S"},
    {"2.5.4.9", "STREET"},
    {"2.5.4.4", "SN"},
    {"2.5.4.12", "T"},
    {"2.5.4.5", "SERIALNUMBER"},
};

std::string_view labelOf(std::string_view oid) {
    const NameLabel* known = std::ranges::find(kNameLabels, oid, &NameLabel::oid);
    return known == std::end(kNameLabels) ? oid : known->label;
}

void putUtf8(ByteWriter& out, uint32_t codePoint) {
    constexpr uint8_t kLeadBits[] = {0x00, 0xC0, 0xE0, 0xF0};
    int following = (codePoint >= 0x80) + (codePoint >= 0x800) + (codePoint >= 0x10000);
    out.u8(kLeadBits[following] | lowByte(codePoint >> 6 * following));
    while (following-- > 0) out.u8(0x80 | (codePoint >> 6 * following & 0x3F));
}

// Half a surrogate pair becomes the replacement character.
bool readUtf16BigEndian(ByteReader& in, uint32_t& codePoint) {
    constexpr uint32_t kHighSurrogates = 0xD800;
    constexpr uint32_t kLowSurrogates = 0xDC00;
    constexpr uint32_t kSurrogateCount = 0x400;
    constexpr uint32_t kFirstPairedCodePoint = 0x10000;
    constexpr uint32_t kReplacementCharacter = 0xFFFD;

    uint16_t unit = 0;
    if (!in.be16(unit)) return false;
    const uint32_t high = unit - kHighSurrogates;
    codePoint = high < 2 * kSurrogateCount ? kReplacementCharacter : unit;

    ByteReader ahead = in;
    if (high < kSurrogateCount && ahead.be16(unit) && unit - kLowSurrogates < kSurrogateCount) {
        codePoint = kFirstPairedCodePoint + high * kSurrogateCount + (unit - kLowSurrogates);
        in = ahead;
    }
    return true;
}

bool putValue(ByteWriter& out, const DerElement& string) {
    const size_t unitSize = string.tag == BmpString ? sizeof(uint16_t) : 1;
    const ByteView value = string.value.size() <= kMaxValueLength * unitSize ? string.value : ByteView();
    switch (string.tag) {
        case Utf8String:
        case NumericString:
        case PrintableString:
        case Ia5String:
        case UtcTime:
        case GeneralizedTime: out.bytes(value); return true;
        case TeletexString:
            for (const uint8_t latin1 : value) putUtf8(out, latin1);
            return true;
        case BmpString: {
            ByteReader in(value);
            for (uint32_t codePoint = 0; readUtf16BigEndian(in, codePoint);) putUtf8(out, codePoint);
            return in.empty();
        }
        default: return false;
    }
}

// A part of a name may have several attributes. Only the first is shown.
bool putLine(ByteWriter& out, DerElement& name) {
    DerElement part;
    DerElement attribute;
    DerElement type;
    DerElement value;
    OidText oid;
    if (!derNext(Set, part, name) || !derNext(Sequence, attribute, part) || !derNext(Oid, type, attribute) ||
        !derNext(Any, value, attribute) || !oidDerToText(type.value, oid)) {
        return false;
    }
    out.bytes(asBytes(labelOf(oid))).u8('=');
    return putValue(out, value) && out.bytes(asBytes("\r\n")).ok();
}

}  // namespace

bool x509NameToText(ByteView name, Buffer& text) {
    DerElement parts;
    Buffer lines;
    if (!derOpen(Sequence, parts, name) || lines.resize(2 * name.size()) != VXR_OK) return false;

    ByteWriter out(lines);
    while (!derAtEnd(parts)) {
        if (!putLine(out, parts)) return false;
    }
    lines.truncate(out.size());
    text = std::move(lines);
    return true;
}
