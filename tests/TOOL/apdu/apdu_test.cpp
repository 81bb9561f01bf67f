#include "apdu/apdu.h"

#include <gtest/gtest.h>

#include "apdu/card_path.h"
#include "support/bytes.h"

namespace {

Apdu command(int32_t le = kLeNone, ApduFlags flags = ApduFlags::BerTlv) {
    return {kClaIso, Ins::PutData, 0x01, 0x02, le, flags};
}

TEST(Apdu, EncodesShortAndExtendedLengths) {
    const struct {
        size_t size;
        int32_t le;
        bool isT0;
        const char* before;
        const char* after;
    } cases[] = {
        {0, kLeNone, false, "", ""},
        {0, kLeMax, false, "", "00"},
        {0, 255, true, "", "FF"},
        {0, 256, false, "", "00 01 00"},
        {255, kLeMax, false, "FF", "00"},
        {256, kLeMax, false, "00 01 00", "00 00"},
        {3, 300, false, "00 00 03", "01 2C"},
        {3, 16, true, "03", ""},
        {4087, kLeMax, false, "00 0F F7", "00 00"},
    };
    for (const auto& c : cases) {
        const Bytes data = countingBytes(c.size);
        ByteArray<kMaxEncodedCommand> room{};
        ByteWriter out(room);
        apduEncode(command(c.le).add(data), c.isT0, out);
        EXPECT_EQ(toHex(out.written()), toHex(hex("00 DB 01 02") + hex(c.before) + data + hex(c.after)));
    }
}

TEST(Apdu, OpenRecordsGrowWithTheirContent) {
    Apdu apdu = command();
    apdu.openTag(0xB6).addInnerTagByte(0x83, 7).addInnerTagWord(0x84, 0x0102).openTag(0x7F49).openInnerTag(0x81);
    EXPECT_EQ(toHex(apdu.data()), "B6 07 83 01 07 84 02 01 02 7F 49 02 81 00");
    apdu.closeTags().addFill(0xEE, 2);
    EXPECT_EQ(toHex(apdu.data()), "B6 07 83 01 07 84 02 01 02 7F 49 02 81 00 EE EE");
}

TEST(Apdu, LongerLengthFieldsMoveTheContent) {
    const struct {
        size_t size;
        ApduFlags flags;
        const char* header;
    } cases[] = {
        {125, ApduFlags::BerTlv, "70 7F 81 7D"},
        {126, ApduFlags::BerTlv, "70 81 80 81 7E"},
        {128, ApduFlags::BerTlv, "70 81 83 81 81 80"},
        {253, ApduFlags::BerTlv, "70 82 01 00 81 81 FD"},
        {256, ApduFlags::BerTlv, "70 82 01 04 81 82 01 00"},
        {252, ApduFlags::None, "70 FE 81 FC"},
        {255, ApduFlags::None, "70 FF 01 03 81 FF 00 FF"},
    };
    for (const auto& c : cases) {
        const Bytes value = countingBytes(c.size);
        Apdu byteByByte = command(kLeNone, c.flags);
        byteByByte.openTag(0x70).openInnerTag(0x81);
        for (const uint8_t byte : value) byteByByte.addByte(byte);
        EXPECT_EQ(toHex(byteByByte.data()), toHex(hex(c.header) + value));
        EXPECT_EQ(toHex(command(kLeNone, c.flags).openTag(0x70).openInnerTag(0x81, value).data()),
                  toHex(hex(c.header) + value));
    }
}

TEST(Apdu, AnAppendThatDoesNotFitSpoilsTheRecordForGood) {
    EXPECT_TRUE(command().openTag(0x70, Bytes(kMaxCommandData - 4)).sendable());
    EXPECT_FALSE(command().openTag(0x70, Bytes(kMaxCommandData - 3)).sendable());  // no room for its length
    EXPECT_FALSE(command().add(Bytes(kMaxCommandData + 1)).addTagByte(0x80, 1).sendable());
    EXPECT_FALSE(command().addFill(0, SIZE_MAX).sendable());
}

TEST(Tlv, FindsOnlyWhatLiesWithinBounds) {
    const struct {
        const char* records;
        TlvTag tag;
        bool inside;
        VxResult result;
        const char* value;
    } cases[] = {
        {"80 01 AA DF 0A 02 BB CC 80 01 DD", 0xDF0A, false, VXR_OK, "BB CC"},
        {"80 01 AA 80 01 DD", 0x80, false, VXR_OK, "AA"},
        {"80 82 00 01 AA 81 00", 0x81, false, VXR_OK, ""},
        {"", 0x80, false, VXR_NOT_FOUND, ""},
        {"DF", 0xDF, false, VXR_NOT_FOUND, ""},
        {"80 02 AA", 0x80, false, VXR_NOT_FOUND, ""},
        {"80 81 00", 0x80, false, VXR_NOT_FOUND, ""},
        {"80 84 FF FF FF FF AA", 0x80, false, VXR_NOT_FOUND, ""},
        {"80 85 01 00 00 00 00 AA", 0x80, false, VXR_NOT_FOUND, ""},
        {"7F 49 03 86 01 04", 0x86, true, VXR_OK, "04"},
        {"7F 49 03 86 01 04", 0x86, false, VXR_NOT_FOUND, ""},
        {"7F 49 03 86 01 04 00", 0x86, true, VXR_BAD_ARGUMENT, ""},
        {"7F 49 04 86 01 04", 0x86, true, VXR_BAD_ARGUMENT, ""},
    };
    for (const auto& c : cases) {
        const Bytes records = hex(c.records);
        ByteView value;
        EXPECT_EQ((c.inside ? tlvFindInside : tlvFind)(records, c.tag, value), c.result) << c.records;
        EXPECT_EQ(toHex(value), c.value) << c.records;
    }
}

TEST(Tlv, AValueThatDoesNotFitTellsItsLength) {
    ByteArray<2> out{};
    size_t length = 0;
    EXPECT_EQ(tlvGetValue(hex("80 03 01 02 03"), 0x80, out, length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 3U);
    EXPECT_EQ(toHex(out), "00 00");
}

TEST(StatusWord, MeansWhatItsSourceMeans) {
    EXPECT_EQ(apduStatusToError(Sw{0x63C0}), VXR_PIN_BLOCKED);
    EXPECT_EQ(apduStatusToError(Sw{0x63CF}), VXR_PIN_INCORRECT);
    EXPECT_EQ(apduStatusToError(Sw{0x63D1}), VXR_GENERAL);
    EXPECT_EQ(apduStatusToError(Sw::None), VXR_GENERAL);
    EXPECT_EQ(ppadStatusToError(Sw{0x6400}, false), VXR_CANCELLED);
    EXPECT_EQ(swysStatusToError(Sw{0x6400}, true), VXR_FAILED);
    EXPECT_EQ(swysStatusToError(Sw{0x6553}, false), CKR_FUNCTION_CANCELED);
    EXPECT_EQ(swysStatusToError(Sw{0x65A7}, false), VXR_GENERAL);
}

TEST(CardPath, HasATextAtEveryLength) {
    EXPECT_EQ(cardPathToText({}).view(), "");
    CardPath path = 0x0101;
    cardPathAppend(path, 0x00AB);
    EXPECT_EQ(cardPathToText(path).view(), "0101_00ab");
    while (path.ids.size() < SCARD_MAXPATH) cardPathAppend(path, 0xFFFF);
    EXPECT_EQ(cardPathToText(path).size(), 79U);
}

}  // namespace
