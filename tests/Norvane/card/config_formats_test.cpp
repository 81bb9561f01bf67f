#include "Norvane/card/config_formats.h"

#include <gtest/gtest.h>

#include "Norvane/card/card_props_record.h"
#include "support/bytes.h"

namespace {

TEST(ConfigFormats, FindsAValueOnlyInAWholeEntryOfTheFirstFormat) {
    const std::pair<const char*, VxResult> cases[] = {
        {"01 FFFF0006 04 00014000", VXR_OK},
        {"01 00000001 01 AA FFFF0006 81 04 00014000", VXR_OK},  // after another entry, with a long length
        {"01 FFFF0006 84 00000004 00014000", VXR_OK},           // the longest length form
        {"02 FFFF0006 04 00014000", CKR_FUNCTION_FAILED},       // another format
        {"", CKR_FUNCTION_FAILED},                              //
        {"01 FFFF0006 05 00014000", VXR_NOT_FOUND},             // runs past the end
        {"01 FFFF0006 85 0000000004 00014000", VXR_NOT_FOUND},  // a length of five bytes
        {"01 FFFF0006 80 00014000", VXR_NOT_FOUND},             // 80 is no length
        {"01 00000001 01 AA", VXR_NOT_FOUND},                   // another tag only
        {"01 FFFF00", VXR_NOT_FOUND},                           // too short for an entry
        {"78563412", CKR_FUNCTION_FAILED},                      // the mark of a missing file is no format
    };
    for (const auto& [file, expected] : cases) {
        const Bytes content = hex(file);
        ByteView value;
        EXPECT_EQ(findConfigValue(content, 0xFFFF0006, value), expected) << file;
        if (expected == VXR_OK) EXPECT_EQ(toBytes(value), hex("00014000")) << file;
    }
    const Bytes withEmpty = hex("01 FFFF0006 00 00000000");
    ByteView empty;
    EXPECT_EQ(findConfigValue(withEmpty, 0xFFFF0006, empty), VXR_OK);
    EXPECT_TRUE(empty.empty());
}

TEST(ConfigFormats, KeyContainerConfigurationHasExactlyThreeBytes) {
    KeyContainerConfig config;
    EXPECT_TRUE(decodeKeyContainerConfig(hex("01 00 01"), config));
    EXPECT_EQ(config.touchSense, 1);
    EXPECT_EQ(config.signature, 0);
    EXPECT_EQ(config.exchange, 1);
    EXPECT_FALSE(decodeKeyContainerConfig(hex("01 00"), config));
    EXPECT_FALSE(decodeKeyContainerConfig(hex("01 00 01 00"), config));
}

TEST(ConfigFormats, PropertyListKeepsWhatItDoesNotKnow) {
    Bytes file;
    for (uint8_t role = 1; role <= 7; ++role) file = file + Bytes{0, role, 0, 0, 1, role};
    file = file + hex("01") + hex("0A 0B 0C 0D 0E 0F 10") + Bytes(14, 0xEE);
    const CardPropertyList list = decodePropertyList(file);
    EXPECT_EQ(list.periods[2].validityDays, 3);
    EXPECT_EQ(list.periods[2].value, 0x103U);
    EXPECT_EQ(list.aesOnCtlReader, 1);
    EXPECT_EQ(list.warningDays[6], 0x10);
    EXPECT_EQ(toBytes(encodePropertyList(list)), file);

    // A short file reads as if zeros followed.
    const CardPropertyList partial = decodePropertyList(hex("00 05 00 00 00 07"));
    EXPECT_EQ(partial.periods[0].validityDays, 5);
    EXPECT_EQ(partial.periods[1].validityDays, 0);
    EXPECT_EQ(toBytes(encodePropertyList(partial)), hex("00 05 00 00 00 07") + Bytes(58));
}

TEST(ConfigFormats, CardPropertiesTravelBigEndianAndWhole) {
    const Bytes file = hex("00 01 00 00 0F 0C 0400 0800 1000 0400 0100 0100 0209 0001 01 ABCD");
    CardPropertiesRecord record;
    ASSERT_TRUE(decodeCardProps(file, record));
    EXPECT_EQ(record.freeSpace, 0x10000U);
    EXPECT_EQ(record.maxContainers, 15);
    EXPECT_EQ(record.freeContainers, 12);
    EXPECT_EQ(record.rsa.maximum, 4096);
    EXPECT_EQ(record.ec.maximum, 521);
    EXPECT_EQ(record.readOnly, 1);
    EXPECT_EQ(record.carried, 0xABCD);
    EXPECT_EQ(toBytes(encodeCardProps(record)), file);

    CardPropertiesRecord unchanged;
    EXPECT_FALSE(decodeCardProps(ByteView(file).first(24), unchanged));
    EXPECT_EQ(unchanged.maxContainers, 0);
}

}  // namespace
