/*
 * Fixes the byte form of requests to the .NET card and the reading of its answers, with no card
 * involved. `request` builds what would be sent and `encoded` wraps it into a command, while
 * `decode` and direct calls of nrvnetUnmarshalReturn turn hand-written answers into a NetValue, an
 * exception or an error. Expected bytes are spelled out in hex, so a change in the format shows up
 * as a differing string. The tests share only the constant openings of a request and can run in
 * any order.
 */
#include "Norvane/net/marshalling.h"

#include <gtest/gtest.h>

#include "apdu/apdu.h"
#include "support/bytes.h"

namespace {

const Bytes kHeader = hex("D8 00 05 6F 00 C0 4B 4E 7F BD");
// The service name has the form of a text argument: a two-byte length, high byte first, then its
// characters.
const Bytes kService = hex("00 04") + ascii("MSCM");

// A failed build is reported with EXPECT, since the ASSERT macros of GoogleTest return without a
// value and cannot stand in a function that returns one.
Bytes request(NetMethodId method, std::initializer_list<NetArg> args) {
    Buffer built;
    EXPECT_EQ(nrvnetBuildRequest(method, args, built), VXR_OK);
    return toBytes(built.view());
}

// The command is written into `room`, which ends with this call, so the written part is handed
// back as bytes of its own.
Bytes encoded(const Apdu& apdu, bool isT0) {
    Bytes room(kMaxEncodedCommand);
    ByteWriter out(room);
    apduEncode(apdu, isT0, out);
    return toBytes(out.written());
}

// Drops the exception's details, so tests that look at them call nrvnetUnmarshalReturn themselves.
VxResult decode(NetType type, const Bytes& answer, NetValue& value) {
    std::optional<NetException> raised;
    return nrvnetUnmarshalReturn(type, answer, value, raised);
}

TEST(NetRequest, NamesTheMethodAndCarriesItsArguments) {
    const Bytes tries = request(0x6D08, {NetArg::byte(0x01)});
    EXPECT_EQ(toHex(tries), toHex(kHeader + hex("6D08") + kService + hex("01")));

    // The command carries Le only where the protocol has room for it: T=0 sends none behind data.
    Apdu apdu(kClaProprietary, Ins::Envelope, 0x00, 0x00, kLeMax);
    apdu.add(tries);
    // The length 13 hex is 19: ten header bytes, two for the method, six for the service name and
    // one for the argument.
    const Bytes command = hex("80 C2 00 00 13") + tries;
    EXPECT_EQ(toHex(encoded(apdu, false)), toHex(command + hex("00")));
    EXPECT_EQ(toHex(encoded(apdu, true)), toHex(command));

    // Text has a two-byte length (000D is 13 characters), an array a four-byte one, and -2 goes
    // out as FFFFFFFE. The array without data becomes the length FFFFFFFF, which stands for null,
    // and not a length of 0.
    const Bytes data = hex("0A0B");
    EXPECT_EQ(toHex(request(0xBEF1, {NetArg::text("mscp\\cmapfile"), NetArg::array(data), NetArg::int32(-2),
                                     NetArg::boolean(true), NetArg::array({})})),
              toHex(kHeader + hex("BEF1") + kService + hex("000D") + ascii("mscp\\cmapfile") + hex("00000002 0A0B") +
                    hex("FFFFFFFE 01 FFFFFFFF")));
}

TEST(NetRequest, WritesTextInTheFormThatCardsKeep) {
    // The character E9 is widened with its sign to FFE9, whose UTF-8 form is EF BF A9. Three plain
    // characters and these three bytes give the length 6.
    EXPECT_EQ(toHex(request(0xA01B, {NetArg::text("caf\xE9")})),
              toHex(kHeader + hex("A01B") + kService + hex("0006") + ascii("caf") + hex("EFBFA9")));
    // A string view without data adds nothing to the request, not even a length.
    EXPECT_EQ(toHex(request(0xA01B, {NetArg::text(std::string_view())})), toHex(kHeader + hex("A01B") + kService));

    const std::string longest(kNetLongestText, 'a');
    EXPECT_EQ(request(0xA01B, {NetArg::text(longest)}).size(), kNetRequestHeaderSize + 2 + kNetLongestText);
    Buffer built;
    EXPECT_EQ(nrvnetBuildRequest(0xA01B, {{NetArg::text(longest + "a")}}, built), VXR_BAD_ARGUMENT);
    // The limit holds for the encoded bytes: a third of it plus one character would fit by count,
    // but at three bytes each it is too long.
    const std::string widened(kNetLongestText / 3 + 1, '\xE9');
    EXPECT_EQ(nrvnetBuildRequest(0xA01B, {{NetArg::text(widened)}}, built), VXR_BAD_ARGUMENT);
    EXPECT_EQ(nrvnetBuildRequest(0xA01B, {{NetArg{static_cast<NetType>(12)}}}, built), kNetRefusedType);
}

TEST(NetRequest, ChunksCountWithoutTheHeader) {
    // Of 400 bytes, 18 are the opening that the counts leave out. The first chunk names the total,
    // 17E or 382, and its own share, BB or 187 of its 205 bytes. The next one names its offset,
    // again 187, and its full length, C3 or 195.
    EXPECT_EQ(toHex(nrvnetChunkHeader(400, 0, 205)), "D8 FF FF 00 00 01 7E 00 00 00 BB");
    EXPECT_EQ(toHex(nrvnetChunkHeader(400, 205, 195)), "D8 FF FF 00 00 00 BB 00 00 00 C3");
}

TEST(NetAnswer, GivesTheValueInEitherForm) {
    // Both answers hold 5, once behind the mark 01 and once behind 00 and the numbers that name
    // the type.
    for (const char* answer : {"01 00000005", "00 D25D1C 61C0 00000005"}) {
        NetValue value;
        EXPECT_EQ(decode(NetType::Int32, hex(answer), value), VXR_OK) << answer;
        EXPECT_EQ(value.number, 5U) << answer;
    }

    NetValue value;
    // The length FFFF is a null text and comes out empty but keeps its place in the list. The
    // third text is four bytes on the card and two here, as EF BF A9 goes back to E9.
    ASSERT_EQ(decode(NetType::TextArray, hex("01 00000003 0004") + ascii("mscp") + hex("FFFF 0004 EFBFA9 61"), value),
              VXR_OK);
    ASSERT_EQ(value.texts.size(), 3U);
    EXPECT_EQ(asText(value.texts[0].view()), "mscp");
    EXPECT_TRUE(value.texts[1].empty());
    EXPECT_EQ(toHex(value.texts[2].view()), "E9 61");

    ASSERT_EQ(decode(NetType::Int32Array, hex("00 D25D1C 61C1 00000002 00000010 FFFFFFFF"), value), VXR_OK);
    ASSERT_EQ(value.numbers.size(), 2U);
    EXPECT_EQ(value.numbers[1], 0xFFFFFFFF);
    // `value` still holds the two numbers read before, so this also shows that they are cleared.
    ASSERT_EQ(decode(NetType::Int32Array, hex("01 FFFFFFFF"), value), VXR_OK);
    EXPECT_TRUE(value.numbers.empty());

    // A null array and an array of length 0 are both without bytes; `isNull` alone tells them
    // apart, and it must be reset by the next answer.
    ASSERT_EQ(decode(NetType::ByteArray, hex("01 FFFFFFFF"), value), VXR_OK);
    EXPECT_TRUE(value.isNull);
    ASSERT_EQ(decode(NetType::ByteArray, hex("01 00000000"), value), VXR_OK);
    EXPECT_FALSE(value.isNull);
    ASSERT_EQ(decode(NetType::Boolean, hex("01 07"), value), VXR_OK);
    EXPECT_EQ(value.number, 1U);
    ASSERT_EQ(decode(NetType::Int64, hex("00 D25D1C DEFB 0102030405060708"), value), VXR_OK);
    EXPECT_EQ(value.number, 0x0102030405060708U);
    EXPECT_EQ(decode(NetType::None, {}, value), VXR_OK);
}

// Later revisions answer more than the value, and a method without one with the mark alone.
TEST(NetAnswer, TakesWhatItNeedsFromALongerAnswer) {
    NetValue value;
    ASSERT_EQ(decode(NetType::Int32, hex("01 00000005 00"), value), VXR_OK);
    EXPECT_EQ(value.number, 5U);
    ASSERT_EQ(decode(NetType::ByteArray, hex("00 D25D1C 45A3 00000002 0A0B A55A"), value), VXR_OK);
    EXPECT_EQ(toHex(value.bytes.view()), "0A 0B");
    EXPECT_EQ(decode(NetType::None, hex("01"), value), VXR_OK);
    EXPECT_EQ(decode(NetType::None, hex("7E"), value), kNetUnknownAnswer);
}

TEST(NetAnswer, MapsTheCardsExceptions) {
    // An exception is FF, a four-byte space, a two-byte type and an optional message. A message
    // that ends before its stated length leaves the mapped result alone, but one of full length
    // with broken UTF-8 does not: F0 9F only begins a four-byte sequence.
    const struct {
        NetType type;
        const char* answer;
        VxResult result;
    } cases[] = {
        {NetType::Int32, "FF 00964145 67F1", VXR_PIN_INCORRECT},
        {NetType::None, "FF 00964145 67F1", VXR_PIN_INCORRECT},
        {NetType::Int32, "FF 00D5E6DB 07EB 0004 6D697373", VXR_NOT_FOUND},
        {NetType::Int32, "FF 008D3B3D A1D2 FFFF", CKR_FUNCTION_FAILED},
        // The message is only logged.
        {NetType::Int32, "FF 00964145 67F1 00", VXR_PIN_INCORRECT},
        {NetType::Int32, "FF 00964145 67F1 0005 6162", VXR_PIN_INCORRECT},
        // Version 6 names the exception's type where the value's would be.
        {NetType::Int32, "00 D5E6DB 07EB", VXR_NOT_FOUND},
        {NetType::None, "00 D5E6DB 07EB", VXR_NOT_FOUND},
        // Behind the mark of a method without a value, as in any other answer of one.
        {NetType::None, "01 00964145 67F1", VXR_PIN_INCORRECT},
        {NetType::None, "01 00D5E6DB 07EB 0004 6D697373", VXR_NOT_FOUND},
        {NetType::ByteArray, "00 D25D1C 61C0 00000005", VXR_GENERAL},
        // Exceptions that the table does not know are failures all the same.
        {NetType::Int32, "FF 00112233 4455", VXR_GENERAL},
        {NetType::None, "FF 00112233 4455", VXR_GENERAL},
        {NetType::Int32, "7F 00000005", kNetUnknownAnswer},
        {NetType::Int32, "FF 00D5E6DB 07EB 0002 F09F", kNetBadMessage},
        {NetType::Char, "01 0041", kNetRefusedType},
    };
    for (const auto& entry : cases) {
        NetValue value;
        // The 42 must survive, as an answer that gives no value may not touch the number the
        // caller had.
        value.number = 42;
        std::optional<NetException> raised;
        EXPECT_EQ(nrvnetUnmarshalReturn(entry.type, hex(entry.answer), value, raised), entry.result) << entry.answer;
        EXPECT_EQ(value.number, 42U) << entry.answer;
    }

    std::optional<NetException> raised;
    NetValue value;
    const Bytes answer = hex("FF 00D5E6DB 07EB 0004 6D697373");
    EXPECT_EQ(nrvnetUnmarshalReturn(NetType::Int32, answer, value, raised), VXR_NOT_FOUND);
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->space, 0x00D5E6DBU);
    EXPECT_EQ(raised->type, 0x07EB);
    EXPECT_EQ(asText(raised->message), "miss");
}

TEST(NetAnswer, RefusesAnswersThatEndTooSoon) {
    // The count 7FFFFFFF with a single number behind it has to be refused by the bytes that are
    // left. A lone 00 is too short for a method without a value, though a lone 01 is a full
    // answer.
    const struct {
        NetType type;
        const char* answer;
    } cases[] = {
        {NetType::Int32, ""},
        {NetType::Int32, "01 000005"},
        {NetType::Int32, "00 D25D1C 61C0 000005"},
        {NetType::Int32, "00 D25D"},
        {NetType::Int32, "FF 00964145 67"},
        {NetType::Text, "01 0005 616263"},
        {NetType::Text, "01 0002 F09F"},
        {NetType::ByteArray, "01 00000004 0102"},
        {NetType::Int32Array, "01 7FFFFFFF 00000001"},
        {NetType::TextArray, "01 00000002 0001 61"},
        {NetType::None, "FF 0096"},
        {NetType::None, "00"},
    };
    for (const auto& entry : cases) {
        NetValue value;
        std::optional<NetException> raised;
        EXPECT_EQ(nrvnetUnmarshalReturn(entry.type, hex(entry.answer), value, raised), VXR_BAD_DATA) << entry.answer;
    }
}

TEST(NetAnswer, RefusesEveryCutOfAnAnswer) {
    const Bytes texts = hex("01 00000002 0004") + ascii("mscp") + hex("0003 EFBFA9");
    const Bytes bytes = hex("00 D25D1C 45A3 00000003 0A0B0C");
    for (const auto& [type, answer] : {std::pair{NetType::TextArray, texts}, std::pair{NetType::ByteArray, bytes}}) {
        // The cuts run from 0 to one byte less than the answer, which is 16 bytes for the texts
        // and 13 for the array.
        for (size_t size = 0; size < answer.size(); ++size) {
            NetValue value;
            const Bytes cut(answer.begin(), answer.begin() + static_cast<ptrdiff_t>(size));
            EXPECT_NE(decode(type, cut, value), VXR_OK) << toHex(cut);
            // A cut behind "mscp" has one complete text already, and even that must not reach the
            // caller.
            EXPECT_TRUE(value.texts.empty() && value.bytes.empty()) << toHex(cut);
        }
        NetValue value;
        EXPECT_EQ(decode(type, answer, value), VXR_OK) << toHex(answer);
    }
}

}  // namespace
