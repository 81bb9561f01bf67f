#include "apdu/cfg_block_log.h"

#include "TOOL/base/big_endian.h"
#include "TOOL/base/byte_reader.h"
#include "TOOL/base/clock.h"
#include "TOOL/base/strings.h"

namespace {

enum class Shape : uint8_t { Number, Hex, Text, Bytes, Version, Date, Release, Capabilities, SetWhenZero };

struct KnownTag {
    uint8_t tag;
    uint8_t size;  // the bytes that count; 0 for all
    Shape shape;
    const char* name;
};

constexpr KnownTag kKnownTags[] = {
    {1, 4, Shape::Hex, "ID"},
    {2, 2, Shape::Hex, "ID_EX"},
    {3, 4, Shape::Version, "HW_VERSION"},
    {4, 4, Shape::Date, "TIME_STAMP"},
    {5, 1, Shape::Number, "COLOR"},
    {6, 2, Shape::Bytes, "CASING"},
    {7, 0, Shape::Text, "PRODUCT_NAME"},
    {8, 1, Shape::Number, "LCD"},
    {9, 1, Shape::Number, "FLASH"},
    {10, 1, Shape::Number, "SIM"},
    {11, 1, Shape::Number, "BATTERY"},
    {12, 1, Shape::Number, "FW_ID"},
    {13, 2, Shape::Release, "OS_RELEASE(MASK)"},
    {14, 1, Shape::Number, "STARTUP"},
    {15, 1, Shape::Number, "SWITCH_MODE"},
    {17, 1, Shape::Number, "HAS_IDSIGN"},
    {19, 0, Shape::Text, "FIPS_CERTIFIED"},
    {20, 0, Shape::Text, "CC_CERTIFIED"},
    {21, 0, Shape::Capabilities, ""},
    {22, 1, Shape::Number, "CASING_EX"},
    {26, 2, Shape::Number, "TIME_OUT(msec)"},
    {27, 2, Shape::Number, "GRACE_PERIOD(msec)"},
    {28, 2, Shape::SetWhenZero, "CFG_LOCK"},
    {48, 2, Shape::Number, "THRESHOLD"},
};

// By bit number.
constexpr const char* kCapabilities[] = {
    "CAP_COMPOSITE",
    "CAP_FISON",
    "CAP_OTP",
    "CAP_CCID",
    "CAP_HID",
    "CAP_T1_VIA_HID",
    "CAP_T1_VIA_VSR",
    "CAP_CDROM",
    "CAP_CDROM_ON_SMARTCARD",
    "CAP_CDROM_BURN",
    "CAP_CDROM_UPDATE",
    "CAP_MASS_STORAGE",
    "CAP_MASS_STORAGE_SECURE",
    "CAP_HIDDEN_AREA",
    "CAP_VEXOR_DRIVE",
    "CAP_LEGACY_FARREACH",
};

// "TAG-0x%02x" of every tag, made at compile time because the log keeps the address of an item's name.
constexpr auto kTagNames = [] {
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::array<std::array<char, sizeof "TAG-0x00">, UINT8_MAX + 1> names{};
    for (size_t tag = 0; tag < names.size(); ++tag) {
        names[tag] = {'T', 'A', 'G', '-', '0', 'x', kDigits[tag / 16], kDigits[tag % 16]};
    }
    return names;
}();

void logCapabilities(const LogScope& log, ByteView bits) {
    for (size_t bit = 0; bit < std::size(kCapabilities); ++bit) {
        log.add({logInt(kCapabilities[bit], bit / 8 < bits.size() ? bits[bit / 8] >> bit % 8 & 1 : 0)});
    }
}

void logKnownValue(const LogScope& log, const KnownTag& known, ByteView value) {
    FixedString<sizeof "255.255.255.255"> text;
    TimeFields date;
    switch (known.shape) {
        case Shape::Number: return log.add({logInt(known.name, beToU32(value))});
        case Shape::Hex: return log.add({logHex(known.name, beToU32(value))});
        case Shape::Text: return log.add({logString(known.name, textUpToNul(value))});
        case Shape::Bytes: return log.add({logBytes(known.name, value)});
        case Shape::SetWhenZero: return log.add({logInt(known.name, allBytesAre(value, 0))});
        case Shape::Capabilities: return logCapabilities(log, value);
        case Shape::Version: (void)strPrintf(text, "%d.%d.%d.%d", value[0], value[1], value[2], value[3]); break;
        case Shape::Release: (void)strPrintf(text, "%02d.%02d", value[0], value[1]); break;
        case Shape::Date:
            if (timeToFields(beToU32(value), date)) {
                (void)strPrintf(text, "%02d.%02d.%04d", date.day, date.month, date.year);
            }
            break;
    }
    log.add({logString(known.name, text.view())});
}

void logValue(const LogScope& log, uint8_t tag, ByteView value) {
    const KnownTag* known = std::ranges::find(kKnownTags, tag, &KnownTag::tag);
    if (known == std::end(kKnownTags) || value.size() < known->size) {
        log.add({logBytes(kTagNames[tag].data(), value)});
    } else {
        logKnownValue(log, *known, known->size == 0 ? value : value.first(known->size));
    }
}

}  // namespace

void logCfgBlock(const LogScope& log, ByteView block) {
    log.add({logBytes("out", block)});
    ByteReader in(block);
    uint8_t tag = 0;
    ByteView value;
    while (in.u8(tag) && in.u8Prefixed(value)) logValue(log, tag, value);
    log.message("CFG BLOCK");
}
