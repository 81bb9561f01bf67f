#include <gtest/gtest.h>

#include "TOOL/base/big_endian.h"
#include "TOOL/base/hex.h"
#include "TOOL/base/strings.h"
#include "TOOL/base/text_encoding.h"
#include "TOOL/base/utf8.h"
#include "support/bytes.h"

namespace {

TEST(Strings, FormattingIsAllOrNothing) {
    FixedString<8> text;
    ASSERT_TRUE(strPrintf(text, "%s%d", "ab", -1));
    ASSERT_TRUE(strPrintf(text, "<<%s>", text.c_str()));
    EXPECT_FALSE(strPrintf(text, "%08x", 1));
    EXPECT_EQ(text.view(), "<<ab-1>");
}

// Cache keys and handle names are built with it: each must read as the format that it stands for wrote it.
TEST(Strings, LowerHexIsWhatAFormatWouldWrite) {
    for (const auto& [value, digits] : {std::pair{0x0U, 4U},
                                        {0xABU, 4U},
                                        {0x3F00U, 4U},
                                        {0xFFFFU, 4U},
                                        {0x0U, 8U},
                                        {0x1234ABCDU, 8U},
                                        {0xFFFFFFFFU, 8U},
                                        {0x7U, 1U}}) {
        FixedString<16> text("x");
        ASSERT_TRUE(appendLowerHex(text, value, digits));
        FixedString<16> formatted;
        ASSERT_TRUE(strPrintf(formatted, "x%0*x", static_cast<int>(digits), value));
        EXPECT_EQ(text.view(), formatted.view()) << value;
    }
    FixedString<6> text("ab");
    EXPECT_FALSE(appendLowerHex(text, 0x1234, 4));
    EXPECT_FALSE(appendLowerHex(text, 0x1, 9));
    EXPECT_EQ(text.view(), "ab");
}

TEST(Strings, SplitsSearchesAndCopies) {
    std::string_view rest = ", 1.2,,1.3 x, ";
    for (const char* token : {"1.2", "1.3", "x", "", ""}) EXPECT_EQ(strTokR(rest, ", "), token);

    EXPECT_STREQ(strStrI("A Pin-PAD reader", "pad"), "PAD reader");
    EXPECT_EQ(strStrI("pa", "pad"), nullptr);
    EXPECT_EQ(strnicmpSafe("MSCP/a", "mscp/b", 5), 0);
    EXPECT_LT(strnicmpSafe("msc", "MSCP", 5), 0);
    EXPECT_STREQ(strDup({"ab\0cd", 5}).get(), "ab");
    EXPECT_FALSE(strDup(""));

    FixedString<8> word = "aB\xE9";
    strToUpper(word.room());
    EXPECT_EQ(word.view(), "AB\xC9");
}

TEST(Hex, DecodesEachLayout) {
    const struct {
        const char* text;
        VxResult result;
        const char* bytes;
    } cases[] = {
        {"", VXR_OK, ""},
        {"1a2B", VXR_OK, "1A 2B"},
        {"1A 2B ", VXR_OK, "1A 2B"},
        {"0x1A0x2B", VXR_OK, "1A 2B"},
        {"0x1A 0x2B", VXR_OK, "1A 2B"},
        {"1A2", VXR_OK, "1A"},
        {"1G", VXR_BAD_DATA, ""},
        {"1A2B 3C", VXR_BAD_DATA, "1A 2B"},
        {"1A 2B3C4", VXR_BAD_DATA, "1A 2B"},
        {"0x1A2B3C", VXR_BAD_DATA, "1A"},
        {"01020304", VXR_BUFFER_TOO_SMALL, "01 02 03"},
    };
    for (const auto& row : cases) {
        ByteArray<3> out{};
        size_t count = 9;
        EXPECT_EQ(hexDecode(row.text, out, count), row.result) << row.text;
        EXPECT_EQ(toHex(ByteView(out).first(count)), row.bytes) << row.text;
    }
}

TEST(Hex, EncodesAndParses) {
    FixedString<5> text;
    EXPECT_EQ(hexEncode(hex("0A F1"), text), VXR_OK);
    EXPECT_EQ(hexEncode(hex("01 02 03"), text), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(text.view(), "0AF1");

    std::string_view rest;
    EXPECT_EQ(parseHex(" \t-0x00ff;", &rest), -255);
    EXPECT_EQ(rest, ";");
    EXPECT_EQ(parseHex("+0X1fffffffF"), 0x1FFFFFFFF);
    EXPECT_EQ(parseHex("-8000000000000000"), INT64_MIN);
}

TEST(Bytes, AMaskMakesTrailingBytesOptional) {
    const auto matches = [](const char* mask, const char* candidate) {
        return maskedEqual(hex("3B 7F 96"), hex(mask), hex(candidate));
    };
    EXPECT_TRUE(matches("FF F0 00", "3B 70"));
    EXPECT_TRUE(matches("FF F0 00", "3B 71 11"));
    EXPECT_FALSE(matches("FF F0 00", "3B"));
    EXPECT_FALSE(matches("FF F0 00", "3B 8F"));
    EXPECT_FALSE(matches("FF F0 00", "3B 7F 96 00"));
    EXPECT_FALSE(matches("00 00 00", ""));
}

TEST(BigEndian, IgnoresLeadingZeros) {
    EXPECT_EQ(beToU32(hex("00 00 00 01 00 01")), 65537U);
    EXPECT_EQ(beToU32(hex("01 00 00 00 01")), 0U);
    EXPECT_TRUE(beEqualIgnoringZeros(hex("00 01 00"), hex("01 00")));
    EXPECT_FALSE(beEqualIgnoringZeros(hex("01"), hex("01 00")));
    Bytes field(6, 0xEE);
    EXPECT_FALSE(u32ToBeFixed(MutableBytes(field).first(2), 65537));
    EXPECT_TRUE(u32ToBeFixed(field, 65537));
    EXPECT_EQ(toHex(field), "00 00 00 01 00 01");
}

TEST(TextEncoding, ConvertsACharacterWhereverItLies) {
    for (size_t before = 60; before < 68; ++before) {
        const std::string front(before, 'a');
        Buffer ansi;
        ASSERT_EQ(convertText(TextEncoding::Utf8, TextEncoding::Ansi, asBytes(front + "\xE2\x82\xAC!"), ansi), VXR_OK);
        EXPECT_EQ(asText(ansi), front + "\x80!");
        PathString back;
        ASSERT_TRUE(ansiToUtf8(asText(ansi), back));
        EXPECT_EQ(back.view(), front + "\xE2\x82\xAC!");
    }
}

TEST(TextEncoding, NeverCutsAResultShort) {
    FixedWideString<3> wide;
    EXPECT_TRUE(utf8ToUtf16("\xF0\x9F\x98\x80", wide));
    EXPECT_FALSE(utf8ToUtf16("abc", wide));
    EXPECT_EQ(wide.view(), L"\U0001F600");
    EXPECT_TRUE(utf8ToUtf16("", wide));
    EXPECT_TRUE(wide.empty());
    EXPECT_STREQ(utf8DupWide("\xC3\xA9t\xC3\xA9").get(), L"\u00E9t\u00E9");
}

TEST(Utf8, DecodesSequencesOfEveryLength) {
    const struct {
        const char* bytes;
        size_t length;
        uint32_t codePoint;
    } cases[] = {
        {"7F 80", 1, 0x7F},
        {"C3 A9", 2, 0xE9},
        {"C0 80", 2, 0},
        {"F0 9F 98 80", 4, 0x1F600},
        {"FD BF BF BF BF BF", 6, 0x7FFFFFFF},
        {"", 0, 0},
        {"80", 0, 0},
        {"FE 80 80 80 80 80 80", 0, 0},
        {"E2 82", 0, 0},
        {"C3 41", 0, 0},
    };
    for (const auto& row : cases) {
        uint32_t codePoint = 0;
        EXPECT_EQ(utf8DecodeChar(hex(row.bytes), &codePoint), row.length) << row.bytes;
        EXPECT_EQ(codePoint, row.codePoint) << row.bytes;
    }
    EXPECT_EQ(utf8CharCount(hex("61 C3 A9 FF 62")), 2U);
    EXPECT_EQ(utf8NthChar(hex("C3 A9 62"), 1), 0x62U);
    EXPECT_EQ(utf8NthChar(hex("61 00 62"), 2), 0U);
}

TEST(Utf8, CardNamesReadBackByteForByte) {
    const Bytes name = countingBytes(256);
    Bytes encoded(utf8EncodedLength(asText(name)));
    ByteWriter out(encoded);
    ASSERT_TRUE(utf8EncodeText(asText(name), out).ok());
    ASSERT_EQ(out.size(), encoded.size());
    EXPECT_EQ(toHex(ByteView(encoded).subspan(0x7F, 4)), "7F EF BE 80");
    EXPECT_EQ(toHex(ByteView(encoded).last(3)), "EF BF BF");

    Bytes decoded(name.size());
    ASSERT_TRUE(utf8SpanToLatin1(encoded, decoded));
    EXPECT_EQ(decoded, name);
    EXPECT_FALSE(utf8SpanToLatin1(encoded, MutableBytes(decoded).first(255)));
    for (const char* refused : {"F0 9F 98 80", "41 EF BF", "80"}) EXPECT_FALSE(utf8SpanToLatin1(hex(refused), decoded));
}

}  // namespace
