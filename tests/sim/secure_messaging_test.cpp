// The mutual authentication, and commands inside its session.
#include "host.h"

using sim::Variant;

TEST(SecureMessaging, CarriesCommandsOnEveryCurveKeyLengthAndProtocol) {
    for (const char* name : {"plus", "plus-sm", "cc"}) {
        for (uint16_t bits : {256, 384, 521}) {
            Variant variant = Variant::named(name);
            variant.cardKeyBits = bits;
            Host host(variant);
            ASSERT_EQ(host.openSession(), 0x9000) << sim::describe(host.reader->commands());
            EXPECT_EQ(host.logIn(sim::kUser, ascii("1111")), 0x63C4);
            host.selectFile(sim::ef::kContainerMap);
            EXPECT_EQ(host.run("00D60000", countingBytes(216)), 0x6982);
            EXPECT_EQ(host.logIn(sim::kUser), 0x9000);
            EXPECT_EQ(host.run("00D60000", countingBytes(216)), 0x9000);
            EXPECT_EQ(host.ask("00B00000", {}, 216).data, countingBytes(216));
            EXPECT_TRUE(host.reader->commands().back().secure);
            EXPECT_EQ(host.reader->status().sessionsOpened, 1U);
        }
    }
}

TEST(SecureMessaging, EveryAlteredStepOfTheHandshakeIsRefused) {
    const std::pair<std::string_view, uint16_t> cases[] = {
        {"002241A4", 0x6A80}, {"00860000", 0x6A80}, {"002241B6", 0x6A80}, {"002A00BE", 0x6300}, {"00820000", 0x6300}};
    for (const auto& [step, status] : cases) {
        Host host(Variant::plusSm());
        const auto flipLastBit = [&](std::string_view header, Bytes& data) {
            if (header == step) data.back() ^= 1;
        };
        EXPECT_EQ(host.openSession(flipLastBit), status) << step;
        EXPECT_EQ(host.logIn(sim::kUser), 0x6982) << step;
    }
}

TEST(SecureMessaging, AReplayedOrPlainCommandEndsTheSession) {
    Host host(Variant::plusSm());
    host.openSession();
    ASSERT_EQ(host.logIn(sim::kUser), 0x9000);
    EXPECT_EQ(host.link.transmit(host.reader->wire().back().command), hex("6982"));
    EXPECT_EQ(host.reader->commands().back().refusal, "wrong MAC");
    EXPECT_EQ(host.run("00210081"), 0x6982);

    host.openSession();
    EXPECT_EQ(host.run("00210081"), 0x9000);
    host.link.send(hex("00A60000 15"));
    EXPECT_EQ(host.run("00210081"), 0x6982);
}

TEST(SecureMessaging, AFullCardShowsInPlainOnlyWhatIsNeededToOpenASession) {
    Host host(Variant::plusSm());
    const auto read = [&](uint16_t id) {
        host.selectFile(id);
        return host.ask("00B00000", {}, 1);
    };
    EXPECT_EQ(read(sim::ef::kSecureAccess).data, hex("11"));
    for (uint16_t id : {sim::ef::kCardProperties, sim::ef::kMarker, sim::ef::kCardGuid})
        EXPECT_EQ(read(id).status, 0x9000);
    EXPECT_EQ(read(sim::ef::kContainerMap).status, 0x6982);
    EXPECT_EQ(host.logIn(sim::kUser), 0x6982);
    EXPECT_EQ(host.ask("00CB00FF", hex("A403830102 7F49028600")).data.size(), 5U + 65);
}

TEST(SecureMessaging, ABareStatusWordTakesThePlaceOfTheWrappedAnswer) {
    using Kind = sim::Fault::Kind;
    for (uint16_t status : {0x6982, 0x6985, 0x6D00, 0x6E00, 0x6A86}) {
        for (bool after : {false, true}) {
            Host host(Variant::plusSm());
            ASSERT_EQ(host.openSession(), 0x9000);
            host.reader->inject({.kind = Kind::BareStatus, .ins = 0x21, .afterExecution = after, .status = status});
            const std::string what = toHex(bigEndian32(status)) + (after ? " after" : " before");
            EXPECT_EQ(host.logIn(sim::kUser, ascii("1111")), status) << what;
            EXPECT_EQ(host.reader->wire().back().answer, slice(bigEndian32(status), 2)) << what;
            EXPECT_EQ(host.reader->card().pins.at(sim::kUser).triesLeft, after ? 4 : 5) << what;
            EXPECT_EQ(host.reader->commands().back().status, after ? 0x63C4 : status) << what;
            // The card counted the answer that it wrapped and that the host never saw.
            EXPECT_EQ(host.logIn(sim::kUser), after ? 0x6982 : 0x9000) << what;
            EXPECT_EQ(host.reader->status().secureSession, !after) << what;
        }
    }
}

TEST(SecureMessaging, ABareStatusWordLeavesAChangeDoneOrUndone) {
    const Bytes change = Bytes{uint8_t(sim::kUserPin.size())} + ascii(sim::kUserPin) + ascii("1357");
    for (bool after : {false, true}) {
        Host host(Variant::plusSm());
        ASSERT_EQ(host.openSession(), 0x9000);
        host.reader->inject(
            {.kind = sim::Fault::Kind::BareStatus, .ins = 0x24, .afterExecution = after, .status = 0x6A86});
        EXPECT_EQ(host.run("80240081", change), 0x6A86);
        EXPECT_EQ(host.reader->card().pins.at(sim::kUser).value, ascii(after ? "1357" : sim::kUserPin));
        EXPECT_EQ(host.reader->card().pins.at(sim::kUser).triesLeft, 5);
    }
}
