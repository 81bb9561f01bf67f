#include "data/oid.h"

#include <charconv>

#include "data/der_writer.h"

namespace {

// A sub-identifier is written in groups of seven bits, and each group but the last has the eighth bit set.
constexpr int kGroupBits = 7;
constexpr uint8_t kGroupMask = 0x7F;
constexpr uint8_t kMoreGroups = 0x80;

// The first two arcs share one sub-identifier.
constexpr uint32_t kArcsPerRoot = 40;

// Consumes a number, and the separator behind it if another arc follows.
bool readArc(std::string_view& text, uint32_t& arc) {
    const auto [end, error] = std::from_chars(text.begin(), text.end(), arc);
    if (error != std::errc()) return false;
    text = {end, text.end()};
    if (text.empty()) return true;
    if (text.front() != '.' && text.front() != ' ') return false;
    text.remove_prefix(1);
    return !text.empty();
}

bool appendSubIdentifier(OidValue& value, uint64_t number) {
    int shift = 0;
    while (number >> shift > kGroupMask) shift += kGroupBits;
    for (; shift > 0; shift -= kGroupBits) {
        if (!value.push(lowByte(number >> shift) | kMoreGroups)) return false;
    }
    return value.push(number & kGroupMask);
}

bool appendArc(OidText& text, uint32_t arc) {
    char digits[sizeof "4294967295"];
    const char* end = std::to_chars(std::begin(digits), std::end(digits), arc).ptr;
    return (text.empty() || text.append(".")) && text.append({digits, end});
}

bool appendArcsOf(OidText& text, uint32_t subIdentifier) {
    if (!text.empty()) return appendArc(text, subIdentifier);
    return appendArc(text, subIdentifier / kArcsPerRoot) && appendArc(text, subIdentifier % kArcsPerRoot);
}

}  // namespace

bool oidTextToDer(std::string_view text, OidValue& value) {
    OidValue encoded;
    uint32_t root = 0;
    uint32_t arc = 0;
    if (!readArc(text, root) || !readArc(text, arc)) return false;
    if (!appendSubIdentifier(encoded, uint64_t{root} * kArcsPerRoot + arc)) return false;
    while (!text.empty()) {
        if (!readArc(text, arc) || !appendSubIdentifier(encoded, arc)) return false;
    }
    value = encoded;
    return true;
}

bool oidDerToText(ByteView value, OidText& text) {
    if (value.empty() || (value.back() & kMoreGroups) != 0) return false;
    OidText dotted;
    uint32_t number = 0;
    for (const uint8_t group : value) {
        // An arc that wrapped around could pass for a well-known one.
        if (number > UINT32_MAX >> kGroupBits) return false;
        number = number << kGroupBits | (group & kGroupMask);
        if ((group & kMoreGroups) == 0 && !appendArcsOf(dotted, std::exchange(number, 0))) return false;
    }
    text = dotted;
    return true;
}

bool derWriteOid(OidElement& element, std::string_view text) {
    OidValue value;
    if (!oidTextToDer(text, value)) return false;
    ByteArray<kDerMaxHeaderSize + kMaxOidSize> room;
    ByteWriter out(room);
    derPutOid(out, value);
    return out.ok() && element.assign(out.written());
}

bool derOidEquals(const DerElement& element, std::string_view text) {
    OidValue value;
    return oidTextToDer(text, value) && bytesEqual(element.value, value);
}
