// The .NET card.
#include <openssl/rsa.h>

#include "host.h"

using sim::Variant;

namespace {

const Bytes kDone = {};
const Bytes kDenied = hex("FF 00D25D1C 4697");
const Bytes kBadArgument = hex("FF 00D25D1C AB8C");
const Bytes kWrongPin = hex("FF 00964145 67F1");
const Bytes kNotFound = hex("FF 00D5E6DB 07EB");
const Bytes kInTheWay = hex("FF 00D5E6DB 3BBE");
const Bytes kNoChallenge = hex("FF 00D25D1C FAB4");
const Bytes kKeepLimit = hex("FFFFFFFF");

Bytes array(const Bytes& bytes) {
    return bigEndian32(bytes.size()) + bytes;
}

Bytes text(std::string_view characters) {
    return slice(bigEndian32(characters.size()), 2) + ascii(characters);
}

class NetCard : public testing::Test {
protected:
    // The whole answer, but for an exception's message.
    Bytes call(const char* method, const Bytes& arguments = {}) {
        const Bytes request = hex("D8 00 05 6F 00 C0 4B 4E 7F BD") + hex(method) + text("MSCM") + arguments;
        sim::Reply reply;
        if (request.size() <= 216) reply = host.ask("80C20000", request);
        for (size_t at = 0; request.size() > 216 && at < request.size(); at += 205) {
            const Bytes part = slice(request, at, 205);
            const Bytes numbers = at == 0 ? bigEndian32(request.size() - 18) + bigEndian32(part.size() - 18)
                                          : bigEndian32(at - 18) + bigEndian32(part.size());
            reply = host.ask("80C20000", hex("D8FFFF") + numbers + part);
        }
        EXPECT_EQ(reply.status, 0x9000);
        return reply.data.empty() || reply.data[0] != 0xFF ? reply.data : slice(reply.data, 0, 7);
    }

    Bytes callForBytes(const char* method, const Bytes& arguments = {}) { return slice(call(method, arguments), 5); }
    Bytes response() { return cipher(EVP_des_ede3_ecb(), true, countingBytes(24, 1), callForBytes("FA3B")); }
    Bytes logIn(std::string_view pin = sim::kUserPin) { return call("5177", hex("00 01") + array(ascii(pin))); }

    Host host{Variant::net()};
};

const Bytes kLoggedIn = hex("01 00000000");

}  // namespace

TEST_F(NetCard, Version6NamesTheTypeOfEachAnswer) {
    EXPECT_EQ(host.link.atr(), hex("3B 16 96") + ascii("Molvey"));
    EXPECT_EQ(call("DEEC"), hex("01") + text("7.2.0.0"));
    EXPECT_EQ(call("6D08", hex("01")), hex("01 00000005"));
    EXPECT_EQ(call("6D08", hex("01 00")), kBadArgument);
    host.reader->insert(sim::personalise(Variant::net6()));
    host.link.reconnect();
    EXPECT_EQ(call("6D08", hex("01")), hex("00 D25D1C 61C0 00000005"));
    EXPECT_EQ(call("8187", hex("80 01")), slice(kNotFound, 1));
}

TEST_F(NetCard, KeepsFilesUnderTheirAccessBytes) {
    const sim::CardImage before = host.reader->card();
    const Bytes path = text("data\\secret");
    const Bytes createFile = path + array(hex("060600")) + bigEndian32(10);
    EXPECT_EQ(call("ACE9", text("data") + array(hex("060604"))), kDenied);
    logIn();
    EXPECT_EQ(call("ACE9", text("data") + array(hex("060604"))), kDone);
    EXPECT_EQ(call("BEF1", createFile), kDone);
    EXPECT_EQ(call("BEF1", createFile), kInTheWay);
    EXPECT_EQ(call("F20E", path + array(countingBytes(700))), kDone);
    EXPECT_EQ(callForBytes("A01B", path), hex("060600 BC02"));
    EXPECT_EQ(callForBytes("744C", path + bigEndian32(700)), countingBytes(700));
    EXPECT_EQ(call("E72B", text("root")), hex("01 00000002") + text("data") + text("mscp"));
    EXPECT_EQ(call("E72B", text("data")), hex("01 00000001") + text("secret"));
    EXPECT_EQ(call("A01B", text("data\\secre")), kNotFound);
    EXPECT_EQ(call("F20E", text("cardid") + array(Bytes(16))), kDenied);
    EXPECT_EQ(call("9135", text("data")), kInTheWay);
    call("C4E4", hex("01"));
    EXPECT_EQ(call("744C", path + bigEndian32(700)), kDenied);
    logIn();
    EXPECT_EQ(call("6E2B", path), kDone);
    EXPECT_EQ(call("9135", text("data")), kDone);
    EXPECT_EQ(sim::differences(before, host.reader->card()), "");
}

TEST_F(NetCard, TakesALongRequestInChunksInTheirOrderOnly) {
    const Bytes path = text("mscp\\f");
    logIn();
    call("BEF1", path + array(hex("060604")) + bigEndian32(370));
    const Bytes request = hex("D8 00 05 6F 00 C0 4B 4E 7F BD F20E") + text("MSCM") + path + array(countingBytes(370));
    ASSERT_EQ(request.size(), 400U);
    const Bytes first = hex("D8FFFF 0000017E 000000BB") + slice(request, 0, 205);
    const Bytes second = hex("D8FFFF 000000BB 000000C3") + slice(request, 205);
    EXPECT_EQ(host.ask("80C20000", second).status, 0x6A80);
    EXPECT_EQ(host.ask("80C20000", first).status, 0x9000);
    EXPECT_EQ(host.ask("80C20000", second).data, kDone);
    EXPECT_EQ(host.reader->card().file("mscp", "f"), countingBytes(370));
}

TEST_F(NetCard, ChangesAPinBehindASessionValueAndUnblocksIt) {
    const Bytes key = padTo(hashOf(EVP_sha1(), ascii(sim::kUserPin)), 24);
    const Bytes secret = cipher(EVP_des_ede3_ecb(), false, key, callForBytes("5177", hex("01 01 FFFFFFFF")));
    const Bytes value = hashOf(EVP_sha1(), secret + ascii(sim::kUserPin));
    EXPECT_EQ(call("5177", hex("02 01") + array(value)), kLoggedIn);
    const Bytes newPin = cipher(EVP_des_ede3_ecb(), true, key, withPkcs5Padding(ascii("1357"), 8));
    EXPECT_EQ(call("9967", hex("02 01") + array(value) + hex("01") + array(newPin) + bigEndian32(1)), kDone);
    EXPECT_EQ(logIn("1357"), kLoggedIn);
    EXPECT_EQ(call("5177", hex("02 01") + array(value)), kWrongPin);
    EXPECT_EQ(logIn("1357"), kWrongPin);

    // The property read voids the challenge; it costs the administrator no try.
    const Bytes proof = array(response());
    EXPECT_EQ(callForBytes("8187", hex("80 01")), hex("0F 04 10 1F FF FF 01 00 01 00 00 00 FF FF"));
    EXPECT_EQ(call("9967", hex("01 02") + proof + hex("01") + array(ascii("2468")) + kKeepLimit), kNoChallenge);
    EXPECT_EQ(call("6D08", hex("02")), hex("01 00000005"));
    EXPECT_EQ(call("9967", hex("01 02") + array(response()) + hex("01") + array(ascii("2468")) + kKeepLimit), kDone);
    EXPECT_EQ(logIn("2468"), kLoggedIn);
    EXPECT_EQ(call("E08A", hex("00 02") + array(response()) + array(Bytes(24, 7)) + kKeepLimit), kDone);
    EXPECT_EQ(call("5177", hex("00 02") + array(response())), kWrongPin);
}

TEST_F(NetCard, GeneratesAKeyAndUsesItUnderItsRole) {
    const Bytes create = hex("03 00 02") + bigEndian32(1024) + hex("FFFFFFFF");
    EXPECT_EQ(call("0234", create), kDenied);
    logIn();
    EXPECT_EQ(call("0234", create), kDone);
    const Bytes container = callForBytes("9B2E", hex("03"));
    EXPECT_EQ(slice(container, 0, 11), hex("030102 010400010001 0208"));
    EXPECT_EQ(callForBytes("279C", hex("03 80 00")), hex("01 00"));
    EXPECT_EQ(call("00E5"), hex("01 00000003 00000001 0000000F") + bigEndian32(65536 - 660));

    const Bytes decrypt = hex("03 02") + array(rsaEncrypt(slice(container, 11), RSA_NO_PADDING, countingBytes(128)));
    EXPECT_EQ(callForBytes("6144", decrypt), countingBytes(128));
    EXPECT_EQ(call("98D1", hex("03 01") + array(hex("04")) + hex("00")), kDone);
    EXPECT_EQ(call("6144", decrypt), kDenied);
    EXPECT_EQ(call("F152", hex("03")), kDone);
    EXPECT_EQ(call("9B2E", hex("03")), kNotFound);
}

TEST_F(NetCard, TakesALoginAndAKeyPairUnderTheSharedKey) {
    const Bytes handle = slice(call("808C", hex("00 FFFFFFFF 01 FFFFFFFF 00")), 1);
    const auto process = [&](const char* function, const Bytes& record) {
        const Bytes cryptogram = cipher(EVP_des_ede3_cbc(), true, hex(sim::kSharedKeyHex), withPkcs5Padding(record, 8));
        return call("F7E0", handle + hex(function) + array(cryptogram) + hex("01"));
    };
    const std::vector<Bytes> parts = newRsaParts();
    EXPECT_EQ(callForBytes("C9AF", handle + hex("01 00")), hex("08000000"));
    EXPECT_EQ(process("01", keyPairRecord(2, 3, parts)), kDenied);
    EXPECT_EQ(process("02", hex("00 01 08000000") + ascii(sim::kUserPin)), hex("01") + array(hex("05000000")));
    EXPECT_EQ(process("01", keyPairRecord(2, 3, parts)), hex("01") + array({}));
    EXPECT_EQ(slice(callForBytes("9B2E", hex("02")), 11), parts[6]);
    EXPECT_EQ(callForBytes("279C", hex("02 01 00")), hex("04"));
    process("03", hex("02 01 08000000 01 04000000 00000000") + ascii(sim::kUserPin) + ascii("1357"));
    EXPECT_EQ(logIn("1357"), kLoggedIn);
}

TEST_F(NetCard, LetsOnlyTheAdministratorSetPropertiesAndZap) {
    host.reader->insert(
        sim::personalise({.kind = sim::CardKind::Net, .applet = {7, 2}, .containers = {{.rsaBits = 1024}}}));
    host.link.reconnect();
    host.reader->edit([](sim::CardImage& card) { card.putFile("mscp", "kxc00", Bytes(100)); });
    const Bytes mustChange = hex("FA") + array(hex("01")) + hex("04");
    const Bytes zap = hex("F8") + array({}) + hex("00");
    EXPECT_EQ(call("B0E4", mustChange), kDenied);
    EXPECT_EQ(call("B0E4", zap), kDenied);
    call("5177", hex("00 02") + array(response()));
    EXPECT_EQ(call("B0E4", mustChange), kDone);
    EXPECT_EQ(callForBytes("8187", hex("FA 04")), hex("01"));
    EXPECT_EQ(call("B0E4", zap), kDone);
    EXPECT_EQ(callForBytes("8187", hex("00 00")), hex("00000100 0F000000 0F000000"));
    EXPECT_EQ(host.reader->card().file("mscp", "cmapfile"), Bytes(15 * 86));
}

TEST_F(NetCard, CountsTriesDownBlocksAndLogsOut) {
    EXPECT_EQ(call("FEAB", hex("01")), hex("01 05"));
    for (uint8_t left = 4; left > 0; --left) {
        EXPECT_EQ(logIn("1111"), kWrongPin);
        EXPECT_EQ(call("6D08", hex("01")), hex("01") + bigEndian32(left));
    }
    EXPECT_EQ(logIn(), kLoggedIn);
    EXPECT_EQ(call("9B0B", hex("01")), hex("01 01"));
    EXPECT_EQ(call("C4E4", hex("01")), kDone);
    EXPECT_EQ(call("9B0B", hex("01")), hex("01 00"));
    logIn();
    call("5177", hex("00 02") + array(response()));
    EXPECT_EQ(call("BD7B", hex("03")), kDone);
    EXPECT_EQ(call("9B0B", hex("01")), hex("01 00"));
    EXPECT_EQ(call("9B0B", hex("02")), hex("01 00"));

    for (int i = 0; i < 5; ++i) logIn("1111");
    EXPECT_EQ(call("6D08", hex("01")), hex("01 00000000"));
    EXPECT_EQ(logIn(), kWrongPin);
    EXPECT_EQ(call("5177", hex("01 01 FFFFFFFF")), kWrongPin);
}

TEST_F(NetCard, Version6HasNoSessionKeys) {
    host.reader->insert(sim::personalise(Variant::net6()));
    host.link.reconnect();
    EXPECT_EQ(call("808C", hex("00 FFFFFFFF 01 FFFFFFFF 00")), hex("00D25D1C 3CE5"));
    EXPECT_EQ(call("DEEC"), hex("00 D25D1C 1127") + text("6.0.0.0"));
}

TEST_F(NetCard, GivesLongerPropertiesOnlyWhenItsRevisionDoes) {
    const char* withTail[] = {"03 00", "05 00", "06 00", "10 00", "80 01", "FA 01"};
    std::vector<Bytes> strict;
    for (const char* property : withTail) strict.push_back(callForBytes("8187", hex(property)));
    const Bytes algorithms = callForBytes("8187", hex("0F 00"));
    std::vector<size_t> sizes;
    for (const Bytes& value : strict) sizes.push_back(value.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 16, 12, 4, 14, 1}));

    host.reader->edit([](sim::CardImage& card) { card.chip.answers.propertyTail = hex("A5 5A"); });
    for (size_t i = 0; i < std::size(withTail); ++i)
        EXPECT_EQ(callForBytes("8187", hex(withTail[i])), strict[i] + hex("A5 5A")) << withTail[i];
    EXPECT_EQ(callForBytes("8187", hex("0F 00")), algorithms);
    EXPECT_EQ(call("8187", hex("00 00")).size(), 1U + 4 + 12);
}

TEST_F(NetCard, AnswersInTheFormsOfOtherRevisions) {
    host.reader->edit([](sim::CardImage& card) {
        card.chip.answers = {.unreadableContainer = 1, .markWithoutValue = true, .versionText = "7.2.0.0 SP1"};
    });
    EXPECT_EQ(call("DEEC"), hex("01") + text("7.2.0.0 SP1"));
    EXPECT_EQ(call("C4E4", hex("01")), hex("01"));
    EXPECT_EQ(call("6D08", hex("01")), hex("01 00000005"));
    logIn();
    const Bytes create = hex("00 02") + bigEndian32(1024) + hex("FFFFFFFF");
    for (const char* index : {"00", "01"}) EXPECT_EQ(call("0234", hex(index) + create), hex("01")) << index;
    EXPECT_EQ(slice(callForBytes("9B2E", hex("00")), 0, 3), hex("030102"));
    EXPECT_EQ(call("9B2E", hex("01")), kInTheWay);
    EXPECT_EQ(call("279C", hex("01 01 00")), kInTheWay);
    EXPECT_EQ(call("279C", hex("00 01 00")), hex("01") + array(hex("01")));
    EXPECT_EQ(call("9B2E", hex("02")), kNotFound);

    // Version 6 names the type of every answer, so it has no mark to give.
    sim::CardImage old = sim::personalise(Variant::net6());
    old.chip.answers.markWithoutValue = true;
    host.reader->insert(old);
    host.link.reconnect();
    EXPECT_EQ(call("C4E4", hex("01")), kDone);
}
