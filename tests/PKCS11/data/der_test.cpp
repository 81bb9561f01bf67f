#include "data/der.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "data/asn1_time.h"
#include "data/base64.h"
#include "data/der_writer.h"
#include "data/oid.h"
#include "support/bytes.h"

namespace {

TEST(Der, ReadsEveryFormOfLengthAndStopsAtTheElementsEnd) {
    const std::pair<const char*, const char*> cases[] = {
        {"30 00", ""},
        {"30 02 AABB", "AABB"},
        {"30 81 01 AA", "AA"},
        {"30 84 00000001 AA", "AA"},
        {"30 80 0000", ""},
        {"30 80 04020000 0000", "04020000"},
        {"30 80 3080 0500 0000 0500 0000", "3080 0500 0000 0500"},
    };
    for (const auto& [encoded, value] : cases) {
        const Bytes data = hex(encoded) + hex("0500");
        DerElement element;
        ASSERT_TRUE(derOpen(DerTag::Sequence, element, data)) << encoded;
        EXPECT_EQ(toBytes(element.whole), hex(encoded));
        EXPECT_EQ(toBytes(element.value), hex(value));
    }
}

TEST(Der, RefusesWhatIsCutShortOrMistagged) {
    for (const char* encoded : {"", "30", "30 02 AA", "30 82 00", "30 85 0000000001 AA", "30 84 FFFFFFFF AA", "31 00",
                                "30 80", "30 80 0500", "30 80 0500 00", "30 80 0001AA 0000", "30 80 3080 0000"}) {
        DerElement element;
        EXPECT_FALSE(derOpen(DerTag::Sequence, element, hex(encoded))) << encoded;
    }
}

TEST(Der, AChildCannotReachBeyondItsParent) {
    const Bytes data = hex("30 03 0402AA BB");
    DerElement parent;
    DerElement child;
    ASSERT_TRUE(derOpen(DerTag::Sequence, parent, data));
    EXPECT_FALSE(derNext(DerTag::Any, child, parent));
    EXPECT_FALSE(derAtEnd(parent));
}

TEST(Der, DeepNestingNeedsNoStack) {
    constexpr size_t kDepth = 500000;
    Bytes data;
    for (size_t i = 0; i < kDepth; ++i) data.insert(data.end(), {0x30, 0x80});
    data.resize(4 * kDepth);
    DerElement element;
    ASSERT_TRUE(derOpen(DerTag::Sequence, element, data));
    EXPECT_EQ(element.whole.size(), data.size());
}

TEST(DerWriter, MakesRoomForLongLengthsAndNoticesWhenThereIsNone) {
    const std::pair<size_t, const char*> cases[] = {
        {0, "30 00"}, {127, "30 7F"}, {128, "30 81 80"}, {256, "30 82 0100"}, {65536, "30 83 010000"},
    };
    for (const auto& [size, header] : cases) {
        const Bytes expected = hex(header) + countingBytes(size, 1);
        for (const size_t roomSize : {expected.size(), expected.size() - 1}) {
            Bytes room(roomSize);
            ByteWriter out(room);
            const size_t start = derPutSeqStart(out);
            out.bytes(countingBytes(size, 1));
            derFixLength(out, start);
            EXPECT_EQ(out.ok(), roomSize == expected.size()) << header;
            if (out.ok()) EXPECT_EQ(room, expected);
        }
    }
}

TEST(Oid, AgreesWithOpenSslInBothDirections) {
    for (const char* dotted : {"1.2.840.10045.3.1.7", "0.9.2342.19200300.100.1.25", "2.5.29.37.0", "0.0",
                               "1.2.127.128.16383.16384.4294967295"}) {
        const std::unique_ptr<ASN1_OBJECT, void (*)(ASN1_OBJECT*)> object(OBJ_txt2obj(dotted, 1), ASN1_OBJECT_free);
        const ByteView expected(OBJ_get0_data(object.get()), OBJ_length(object.get()));
        OidValue value;
        OidText text;
        ASSERT_TRUE(oidTextToDer(dotted, value) && oidDerToText(expected, text)) << dotted;
        EXPECT_EQ(toBytes(value), toBytes(expected));
        EXPECT_EQ(text.view(), dotted);
    }
    OidElement element;
    ASSERT_TRUE(derWriteOid(element, "1 3 132 0 34"));
    EXPECT_EQ(toBytes(element), hex("06 05 2B81040022"));
}

TEST(Oid, RefusesMalformedAndOversizedIdentifiers) {
    std::string longest = "1.2";
    while (longest.size() < 1 + 2 * kMaxOidSize) longest += ".1";
    OidValue value;
    EXPECT_TRUE(oidTextToDer(longest, value));
    EXPECT_FALSE(oidTextToDer(longest + ".1", value));
    for (const char* dotted : {"", "1", "1.", "1..2", "1.2.", ".1.2", "1.2x", "1.-2", "1.2.4294967296"}) {
        EXPECT_FALSE(oidTextToDer(dotted, value)) << dotted;
    }

    // The last but one would read as 2.5.29.19 if its arc wrapped around.
    OidText text;
    for (const Bytes& encoded : {Bytes(), hex("81"), hex("551D 81"), hex("551D 9080808013"), Bytes(70, 0x7F)}) {
        EXPECT_FALSE(oidDerToText(encoded, text)) << toHex(encoded);
    }
}

TEST(Asn1Time, ReadsCenturiesZonesAndOptionalSeconds) {
    const struct {
        DerTag tag;
        const char* text;
        std::optional<int64_t> time;
    } cases[] = {
        {DerTag::UtcTime, "491231235959Z", 2524607999},
        {DerTag::UtcTime, "500101000000Z", -631152000},
        {DerTag::UtcTime, "0101010000", 978307200},
        {DerTag::UtcTime, "0101010000+0100", 978307200 - 3600},
        {DerTag::UtcTime, "010101000005-0130", 978307205 + 5400},
        {DerTag::GeneralizedTime, "99991231235959Z", 253402300799},
        {DerTag::UtcTime, "010229000000Z", {}},
        {DerTag::UtcTime, "01010100Z", {}},
        {DerTag::UtcTime, "01010100000Z", {}},
        {DerTag::UtcTime, "0101010000ZZ", {}},
        {DerTag::UtcTime, "0101010000+01", {}},
        {DerTag::GeneralizedTime, "20010101000000.5Z", {}},
        {DerTag::Utf8String, "010101000000Z", {}},
    };
    for (const auto& [tag, text, expected] : cases) {
        int64_t time = 0;
        const bool read = derTimeToUnix({.tag = tag, .whole = {}, .value = asBytes(text), .rest = {}}, time);
        EXPECT_EQ(read ? std::optional(time) : std::nullopt, expected) << text;
    }
}

TEST(Base64, AgreesWithOpenSslAndWritesNothingIntoTooLittleRoom) {
    for (const size_t size : {0, 1, 2, 3, 32, 256}) {
        const Bytes data = countingBytes(size, 0xFB);
        Bytes expected(2 * size + 4);
        expected.resize(EVP_EncodeBlock(expected.data(), data.data(), static_cast<int>(size)));
        Bytes text(base64Size(size));
        ASSERT_TRUE(base64Encode(text, data));
        EXPECT_EQ(text, expected);
    }
    Bytes small(3);
    EXPECT_FALSE(base64Encode(small, ascii("a")));
    EXPECT_EQ(small, Bytes(3));
}

}  // namespace
