// PINs, their policy, session values and the administrator, on the file-system cards.
#include "host.h"

using sim::kAdministrator;
using sim::kUser;
using sim::Variant;

namespace {

uint16_t changeOnPlus(Host& host, const Bytes& oldPin, std::string_view newPin) {
    return host.run("80240081", Bytes{uint8_t(oldPin.size())} + oldPin + ascii(newPin));
}

Bytes field(std::string_view pin) {
    return padTo(ascii(pin), 16);
}

}  // namespace

TEST(Pins, ANewPinMustMeetThePolicy) {
    const struct {
        sim::PinPolicy policy;
        const char* refused;
        const char* accepted;
        uint8_t error;
    } cases[] = {
        {{}, "135", "1357", 1},
        {{.maxLength = 5}, "135790", "13579", 2},
        {{.classes = 0x21}, "12a-", "12aB", 3},
        {{.mandatoryClasses = 0x02}, "12ab", "12aB", 4},
        {{.classes = 0x05, .oneOfEachClass = true}, "1357", "135a", 4},
        {{.maxRepeatedCharacters = 1}, "1212", "1213", 5},
        {{.maxOccurrences = 2}, "12121", "12123", 6},
        {{.adjacentAllowed = false}, "1335", "1353", 7},
        {{.historySize = 1}, "24681357", "1357", 8},
        {{.maxSequence = 3}, "15432", "1543", 9},
        {{.maxAdjacent = 2}, "1333", "1133", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        Host host;
        host.reader->edit([&](sim::CardImage& card) { card.setPolicy(kUser, c.policy); });
        EXPECT_EQ(changeOnPlus(host, sim::initialPin(kUser), c.refused), 0x6A80);
        EXPECT_EQ(host.ask("00CADF40").data, tlv(0xDF40, {c.error}));
        EXPECT_EQ(changeOnPlus(host, sim::initialPin(kUser), c.accepted), 0x9000);
        EXPECT_EQ(host.logIn(kUser, ascii(c.accepted)), 0x9000);
    }
}

TEST(Pins, TheAdministratorUnblocksAndDemandsAChange) {
    Host host;
    EXPECT_EQ(changeOnPlus(host, ascii("1111"), "1357"), 0x63C4);
    EXPECT_EQ(host.run("802C1081", ascii("1357")), 0x6982);
    ASSERT_EQ(host.logIn(kAdministrator), 0x9000);
    EXPECT_EQ(host.run("802C9081", hex("10") + ascii("1357")), 0x6A80);
    EXPECT_EQ(host.ask("00CADF40").data, hex("DF4001 0B"));
    EXPECT_EQ(host.run("802C9081", hex("07") + ascii("1357")), 0x9000);

    Bytes policy = hex("0F 04 10 1F AA 00 FF FF 55 00 55 FF FF AA 0000 AA 000000");
    EXPECT_EQ(host.ask("00CB00FF", hex("A003 830181")).data,
              hex("830181 8C0470001200 9C0470001200 DF210407FFFFFF DF280100 DF2F0101 DF3C0107") + tlv(0xDF3F, policy) +
                  hex("DF410100"));
    policy[16] = 0x55;
    EXPECT_EQ(host.run("00DB00FF", tlv(0xFF20, hex("830181") + tlv(0xDF3F, policy))), 0x9000);
    EXPECT_EQ(host.logIn(kUser, ascii("1357")), 0x6982);
    EXPECT_EQ(changeOnPlus(host, ascii("1357"), "2468"), 0x9000);
    EXPECT_EQ(host.logIn(kUser, ascii("2468")), 0x9000);
}

TEST(Pins, OnlyThePukUnblocksTheSignaturePin) {
    Host host(Variant::cc());
    EXPECT_EQ(host.run("00210083", ascii(sim::kSignaturePin)), 0x6700);
    host.logIn(kAdministrator);
    EXPECT_EQ(host.run("002C1083", field("135790")), 0x6982);
    EXPECT_EQ(host.run("002C0083", field("111111") + field("135790")), 0x63C4);
    EXPECT_EQ(host.run("802C0083", field(sim::kPuk) + field("135790")), 0x6E00);
    EXPECT_EQ(host.run("002C0083", field(sim::kPuk) + field("135790")), 0x9000);
    EXPECT_EQ(host.run("00240083", field("135790") + field("246802")), 0x9000);
    EXPECT_EQ(host.reader->card().pins.at(sim::kSignatureRole).value, ascii("246802"));
}

TEST(Pins, ASessionValueOutlivesAResetButNotThePin) {
    Host host(Variant::virtualCard());
    const Bytes nonce = countingBytes(8);
    EXPECT_EQ(host.run("0021FC81", ascii(sim::kUserPin)), 0x6985);
    host.run("0021FB81", nonce);
    EXPECT_EQ(host.ask("0021FD81", nonce, 8).status, 0x6985);
    EXPECT_EQ(host.run("0021FC81", ascii(sim::kUserPin)), 0x9000);
    const Bytes value = host.ask("0021FD81", nonce, 8).data;

    host.reader->reset();
    host.link.reconnect();
    host.selectApplet();
    EXPECT_EQ(host.run("0021FE81", nonce), 0x63C4);
    EXPECT_EQ(host.run("0021FE81", value), 0x9000);
    changeOnPlus(host, sim::initialPin(kUser), "1357");
    EXPECT_EQ(host.run("0021FE81", value), 0x63C4);
}

TEST(Pins, TheAppletsOptionsChooseInstructionAndReference) {
    Host host({.globalUserPin = true, .verifyWithIns20 = true});
    EXPECT_EQ(host.ask("00CADF0A").data.back(), 0x40);
    EXPECT_EQ(host.run("00CB00FF", hex("A003 830181")), 0x6A88);
    EXPECT_EQ(host.run("00210011", ascii(sim::kUserPin)), 0x6A86);
    EXPECT_EQ(host.run("00200011", ascii(sim::kUserPin)), 0x9000);
}

TEST(Administrator, AnswersOnlyTheChallengeOfTheCommandBefore) {
    Host host;
    const Bytes response = cipher(EVP_des_ede3_ecb(), true, countingBytes(24, 1), host.ask("80840000", {}, 8).data);
    host.selectFile(sim::ef::kCardId);
    EXPECT_EQ(host.run("00820031", response), 0x6985);
    EXPECT_EQ(host.logIn(kAdministrator, Bytes(24)), 0x6300);
    EXPECT_EQ(host.ask("00CADFA5").data, hex("DF3D0105 DF3E0104"));

    Host cc(Variant::cc());
    for (uint16_t left = 5; left > 0; --left) EXPECT_EQ(cc.logIn(kAdministrator, Bytes(24)), 0x63C0 + left - 1);
    EXPECT_EQ(cc.logIn(kAdministrator), 0x6983);
}

TEST(Administrator, AChallengeDoesNotOutliveAnyOtherCommand) {
    // What may come between: a read of a PIN's data object, the first part of a chain, and a command too short to be
    // one.
    const Bytes between[] = {hex("00CB00FF 05 A003830181"), hex("10D60000 02 0102"), hex("00")};
    for (const char* name : {"plus", "cc", "virtual"}) {
        for (const Bytes& command : between) {
            Host host(Variant::named(name));
            const Bytes challenge = host.ask("80840000", {}, 8).data;
            const Bytes response = cipher(EVP_des_ede3_ecb(), true, countingBytes(24, 1), challenge);
            host.link.transmit(command);
            EXPECT_EQ(host.run("00820031", response), 0x6985) << name << " " << toHex(command);
            EXPECT_EQ(host.reader->card().pins.at(kAdministrator).triesLeft, 5) << name;
        }
        Host host(Variant::named(name));
        EXPECT_EQ(host.logIn(kAdministrator), 0x9000) << name;
    }
}

TEST(Administrator, ChangesItsKeyUnderSecureMessagingOnly) {
    Host host;
    const Bytes change = tlv(0xA5, tlv(0xDF29, countingBytes(24, 50)));
    host.logIn(kAdministrator);
    EXPECT_EQ(host.run("00DB00FF", change), 0x6982);
    host.openSession();
    EXPECT_EQ(host.run("00DB00FF", change), 0x9000);
    EXPECT_EQ(host.run("00DB00FF", change), 0x6982);
    EXPECT_EQ(host.logIn(kAdministrator, countingBytes(24, 50)), 0x9000);
}

TEST(Pins, EachProfileLetsOnlyItsUnblockerReset) {
    const Bytes puk = Bytes{uint8_t(sim::kPuk.size())} + ascii(sim::kPuk);
    Host plain;
    plain.logIn(kAdministrator);
    EXPECT_EQ(plain.run("802C0081", puk + ascii("1357")), 0x6A88);
    EXPECT_EQ(plain.run("802C1081", ascii("1357")), 0x9000);

    Host sis({.sis = sim::Sis::PukUnblocks});
    sis.logIn(kAdministrator);
    EXPECT_EQ(sis.run("802C1081", ascii("1357")), 0x6982);
    EXPECT_EQ(sis.run("802C0081", hex("06") + ascii("111111") + ascii("1357")), 0x63C4);
    EXPECT_EQ(sis.run("802C0081", puk + ascii("1357")), 0x9000);
    EXPECT_EQ(sis.logIn(kUser, ascii("1357")), 0x9000);
    EXPECT_EQ(sis.reader->card().pins.at(sim::kPukRole).triesLeft, 5);

    // The host draws the signature PIN of this configuration, 64 bytes long, and locks it with wrong ones.
    Host role3({.role3Configuration = true});
    const Bytes drawn = countingBytes(64, 0x21);
    role3.logIn(kAdministrator);
    EXPECT_EQ(role3.run("802C1083", drawn), 0x9000);
    EXPECT_EQ(role3.logIn(sim::kSignatureRole, drawn), 0x9000);
    for (uint16_t left = 4; left > 0; --left)
        EXPECT_EQ(role3.logIn(sim::kSignatureRole, ascii("QWPLMZ")), 0x63C0 + left);
    EXPECT_EQ(role3.logIn(sim::kSignatureRole, ascii("QWPLMZ")), 0x63C0);
    EXPECT_EQ(role3.logIn(sim::kSignatureRole, drawn), 0x6983);
}

TEST(Pins, ANewTryLimitCountsFromTheChange) {
    Host host;
    const Bytes pins = hex("08") + ascii(sim::kUserPin) + ascii("1357");
    EXPECT_EQ(host.run("80240281", hex("10") + pins), 0x6A80);
    EXPECT_EQ(host.ask("00CADF40").data, hex("DF4001 0B"));
    EXPECT_EQ(host.run("80240281", hex("03") + pins), 0x9000);
    EXPECT_EQ(host.logIn(kUser, ascii("2468")), 0x63C2);
    EXPECT_EQ(host.run("00210081"), 0x63C2);
    const Bytes object = host.ask("00CB00FF", hex("A003 830181")).data;
    EXPECT_EQ(slice(object, 15, 7), hex("DF2104 02FFFFFF"));
    EXPECT_EQ(slice(object, 30, 4), hex("DF3C01 03"));
}

TEST(Pins, TheLastSixteenSessionValuesHold) {
    Host host(Variant::virtualCard());
    std::vector<Bytes> values;
    for (uint8_t i = 0; i < 17; ++i) {
        const Bytes nonce(8, i);
        host.run("0021FB81", nonce);
        host.run("0021FC81", ascii(sim::kUserPin));
        values.push_back(host.ask("0021FD81", nonce, 8).data);
    }
    EXPECT_EQ(host.run("0021FF81"), 0x9000);
    EXPECT_EQ(host.run("0021FE81", values[0]), 0x63C4);
    EXPECT_EQ(host.run("0021FE81", values[1]), 0x9000);
    EXPECT_EQ(host.run("00210081"), 0x9000);
}

TEST(Applet, TellsOnlyTheTriesOfItsActivationPinUntilActivated) {
    Host host;
    host.reader->edit([](sim::CardImage& card) { card.chip.activationTries = 3; });
    EXPECT_EQ(host.ask("00CA9F7F", {}, 0x2D).status, 0x6D00);
    EXPECT_EQ(host.run("00210081", ascii(sim::kUserPin)), 0x6D00);
    EXPECT_EQ(host.run("00210011"), 0x63C3);
    EXPECT_EQ(host.run("00A40400"), 0x9000);
    const sim::Reply cplc = host.ask("00CA9F7F", {}, 0x2A);
    EXPECT_EQ(cplc.status, 0x9000);
    EXPECT_EQ(slice(cplc.data, 0, 3), hex("9F7F2A"));
    EXPECT_EQ(cplc.data.size(), 45U);
}
